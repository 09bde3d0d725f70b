// The page around the game: it wakes the core's pump, paints the field, places the canvas,
// turns keys, menu choices and touch buttons into the same input the window gives, saves the
// game as a recording and plays recordings.
"use strict";

(() => {

  // --- Words: all the page says around the game (bars, buttons, hints, messages), in the
  // browser's language: Japanese where it prefers Japanese, English for any other. The game's
  // own field and menus ("ゲーム", "ゲームスタート", "終了", "ヘルプ") stay as the game has
  // them. A value is the text, or a function of what the text names; every message is whole
  // in one language, and a technical reason goes behind a "details" control (sayDetails). ---
  const WORDS = {
    ja: {
      "menu-bar": "メニュー",
      "fullscreen": "全画面",
      "fullscreen-title": "全画面で表示 (Esc で戻る)",
      "fullscreen-title-touch": "全画面で表示",
      "ended": "QUORVAX は終了しました。",
      "again": "もう一度はじめる",
      "close": "閉じる",
      "details": "詳しく",
      "keys-start": "でスタート、",
      "keys-move": "で左右に移動、",
      "keys-fire": "で発射",
      "save": "記録を保存",
      "open": "記録を再生…",
      "challenge": "今日のチャレンジ",
      "challenge-title": (date, seed) => `${date} のチャレンジ (シード ${seed})`,
      "touch-left": "左へ移動",
      "touch-right": "右へ移動",
      "touch-fire": "発射",
      "failed": "このブラウザでは QUORVAX を動かせません。",
      // What a played recording did. "playing-stop" is how it is stopped, as the page shows it.
      "playing": (name, stop) => `記録「${name}」を再生しています。キーでは操作できません${stop}。`,
      "playing-touch": (name, stop) =>
        `記録「${name}」を再生しています。ボタンでは操作できません${stop}。`,
      "playing-stop": " (「終了」で止まります)",
      "playing-stop-full": " (F10 で開くメニューの「終了」で止まります)",
      "playing-stop-full-touch": " (全画面を出てから「終了」で止まります)",
      "played": (name) => `記録「${name}」は記録どおりに終わりました。`,
      "played-differed": (name) => `記録「${name}」は記録と違う結果になりました。`,
      "played-stopped": (name) => `記録「${name}」の再生を「終了」で止めました。`,
      "played-unchecked": (name) =>
        `記録「${name}」を最後まで再生しました。確かめる結果は記録にありません。`,
      "play-on": "ここからは自由に遊べます。",
      // A recording of the score table, named by its entry.
      "watch-entry": (name, id, score) => `${name} さんのゲーム (スコア表の ${id} 番、スコア ${score})`,
      // Why a recording was not played.
      "refused-address": (given) => `「${given}」は記録のアドレスとして読めません。`,
      "refused-elsewhere": (given) => `「${given}」はこのサイトの外にあるので開きません。`,
      "refused-fetch": (name) => `記録「${name}」を取得できませんでした。`,
      "refused-large": (name) => `「${name}」は記録としては大きすぎます。`,
      "refused-read": (name) => `「${name}」を読めませんでした。`,
      "refused-many": (n) => `記録は一度にひとつだけ再生できます (${n} 個のファイルが置かれました)。`,
      "refused-recording": (name) => `「${name}」は QUORVAX の記録として再生できません。`,
      // The score table, from the game's page.
      "name": "名前",
      "send": "スコア表に送る",
      "offer-ended": "このゲームを名前をつけてスコア表に送れます。",
      "offer-over": "ゲームオーバー。名前をつけてスコア表に送れます。",
      "name-long": (most, n) => `名前は ${most} 文字までです (いま ${n} 文字)。`,
      "sending": "送っています…",
      "sent": (name, score, stage, rank) =>
        `「${name}」のスコア ${score} (ステージ ${stage}) は ${rank} 位です。`,
      "sent-challenge": (name, score, stage, rank, seedRank) =>
        `「${name}」のスコア ${score} (ステージ ${stage}) は ${rank} 位です、` +
        `今日のチャレンジでは ${seedRank} 位です。`,
      "send-failed": "スコア表に送れませんでした。",
      "name-refused": "この名前ではスコア表に送れません。別の名前にしてください。",
      "name-taken": (held) => `「${held}」とよく似た名前がもうスコア表にあります。` +
        `「${held}」として送るか、別の名前にしてください。`,
      "already-sent": "このゲームはもうスコア表にあります。",
      "send-later": "スコア表がいま混み合っています。少し待ってからもう一度送ってください。",
      "send-fewer":
        "ここから送られたゲームがこの 1 分で多すぎます。少し待ってからもう一度送ってください。",
      "table-link": "スコア表",
      "best": (name, score, rank) => `「${name}」のベスト ${score} (${rank} 位)`,
      "challenge-failed": "今日のチャレンジを取得できませんでした。",
      "steps": "整数倍だけ",
      "steps-title": "フィールドを整数倍にだけ拡大します。どの画素もくっきりしますが、" +
                     "フィールドは小さくなることがあります。",
      // Live games: the table follows the game as it is played.
      "live-asking": "スコア表にライブゲームを頼んでいます…",
      "live-playing": (name) => `「${name}」のライブゲームです。スコア表が遊ぶそばから記録しています。`,
      "live-behind": "スコア表にまだ届いていない記録があります。つながりしだい送ります。",
      "live-no-name": "このゲームはライブゲームではありません。ライブゲームには名前が要ります。" +
        "ゲームを名前をつけてスコア表に送ると、次のゲームからその名前でライブゲームになります。",
      "live-unreachable": "スコア表につながらないので、ふつうのゲームとして遊びます。",
      "live-busy": "スコア表が混み合っているので、ふつうのゲームとして遊びます。",
      "live-fewer": "ここから始めたゲームがこの 1 分で多すぎるので、ふつうのゲームとして遊びます。",
      "live-name-refused": (name) =>
        `スコア表は「${name}」という名前を受け付けないので、ふつうのゲームとして遊びます。`,
      "live-name-taken": (name, held) => `「${held}」とよく似た名前がもうスコア表にあるので、` +
        `ふつうのゲームとして遊びます。`,
      // The name's key: a name is its player's from its first game, and a later game under
      // it goes with the key this browser keeps (the table's own page keeps the same keys).
      "name-held": (held) => `「${held}」はほかのプレイヤーの名前です。この名前で送るにはその人の鍵が要ります。` +
        "別の名前にするか、あなたの名前なら鍵をここに貼り付けてください。",
      "name-key-wrong": (held) => `このブラウザが覚えている「${held}」の鍵は、この名前の鍵ではありません。` +
        "別の名前にするか、この名前の鍵をここに貼り付けてください。",
      "live-name-held": (name, held) => `「${held}」はほかのプレイヤーの名前なので、ふつうのゲームとして遊びます。` +
        "あなたの名前なら、鍵をここに貼り付けると次のゲームからライブゲームになります。",
      "live-name-key-wrong": (name, held) => `このブラウザが覚えている「${held}」の鍵はこの名前の鍵ではないので、` +
        "ふつうのゲームとして遊びます。この名前の鍵を貼り付けると、次のゲームからライブゲームになります。",
      "key-new": (name) => `「${name}」はあなたの名前になりました。鍵はこのブラウザが覚えています。` +
        "ほかのブラウザやウィンドウ版で使うには、鍵を表示して持っていってください。",
      "key-kept": (name) => `「${name}」の鍵はこのブラウザが覚えています。`,
      "key-forgotten": (name) => `このブラウザは「${name}」の鍵を忘れました。名前はあなたのままですが、` +
        "この名前で遊ぶにはまた鍵が要ります。",
      "key-taken": (name) => `「${name}」の鍵を覚えました。次のゲームからこの名前でライブゲームになります。`,
      "key-button": "名前の鍵",
      "key-show": "鍵を表示",
      "key-forget": "鍵を忘れる",
      "key-input": "鍵",
      "key-use": "この鍵を覚える",
      "key-bad": "鍵は十六進数の 64 文字です。",
      "live-refused": "スコア表がライブゲームを断ったので、ふつうのゲームとして遊びます。",
      "live-lost": "スコア表がこのゲームの記録を受け取りませんでした。ライブゲームとしては残りません。",
      "live-ranked": (name, score, stage, rank, liveRank) =>
        `「${name}」のライブゲームはスコア ${score} (ステージ ${stage}) で ${rank} 位です。` +
        (Number.isSafeInteger(liveRank) ? `ライブの印つきで、ライブゲームでは ${liveRank} 位です。`
                                        : "ライブの印つきです。"),
      "live-ranked-unmarked": (name, score, stage, rank) =>
        `「${name}」のライブゲームはスコア ${score} (ステージ ${stage}) で ${rank} 位です。` +
        "ライブの印はつきませんでした。",
      "live-broke-seed": "スコア表が選んだシードで遊ばれていません。",
      "live-broke-ahead": "ゲームの時間が時計より先に進みました。",
      "live-broke-late": "記録の一部がスコア表に遅れて届きました。",
      "live-broke-other": "ライブゲームの決まりが守られませんでした。",
      "live-not-ranked": (name) => `「${name}」のライブゲームは終わりましたが、順位はつきません。`,
      // Watching a live game of the score table (#live=ID), named by its player.
      "watch-of": (name) => `${name} さんのゲーム`,
      "watch-game": (id) => `ライブのゲーム ${id} 番`,
      "watch-connecting": (title) => `${title}につないでいます…`,
      "watch-watching": (title, seconds, stop) =>
        `${title}をライブで見ています (${seconds} 秒遅れ)。キーでは操作できません${stop}。`,
      "watch-watching-touch": (title, seconds, stop) =>
        `${title}をライブで見ています (${seconds} 秒遅れ)。ボタンでは操作できません${stop}。`,
      "watch-reconnecting": (title) => `${title}とのつながりが切れました。つなぎ直しています…`,
      "watch-busy": (title) => `${title}を見ている人がいっぱいです。少ししてからつなぎ直します…`,
      "watch-gone": (id) => `ライブのゲーム ${id} 番は見つかりません。`,
      "refused-live-id": (given) => `「${given}」はライブのゲームの番号として読めません。`,
      "watch-broken": (title) => `${title}をこれ以上再生できません。`,
      "watch-stopped": (title) => `${title}を見るのを「終了」でやめました。`,
      "watch-over": (title, score, stage) =>
        `${title}はゲームオーバーで終わりました。スコア ${score}、ステージ ${stage} です。`,
      "watch-quit": (title, score, stage) =>
        `${title}は「終了」で終わりました。スコア ${score}、ステージ ${stage} です。`,
      "watch-abandoned": (title, score, stage) =>
        `${title}は途中で放棄されました。スコア ${score}、ステージ ${stage} でした。`,
      "watch-ranked": (rank) => `スコア表で ${rank} 位です。`,
      "watch-ranked-mark": (rank, liveRank) =>
        `スコア表で ${rank} 位、ライブの印のあるゲームの中では ${liveRank} 位です。`,
      "watch-not-ranked": "スコア表には載りません。",
    },
    en: {
      "menu-bar": "Menu",
      "fullscreen": "Full screen",
      "fullscreen-title": "Show the game full screen (Esc returns)",
      "fullscreen-title-touch": "Show the game full screen",
      "ended": "QUORVAX has ended.",
      "again": "Start again",
      "close": "Close",
      "details": "Details",
      "keys-start": "starts, ",
      "keys-move": "move left and right, ",
      "keys-fire": "fires",
      "save": "Save the recording",
      "open": "Play a recording…",
      "challenge": "Today's challenge",
      "challenge-title": (date, seed) => `The challenge of ${date} (seed ${seed})`,
      "touch-left": "Move left",
      "touch-right": "Move right",
      "touch-fire": "Fire",
      "failed": "This browser cannot run QUORVAX.",
      "playing": (name, stop) =>
        `The recording “${name}” is playing: the keys do nothing${stop}.`,
      "playing-touch": (name, stop) =>
        `The recording “${name}” is playing: the buttons do nothing${stop}.`,
      "playing-stop": " (the menu's “終了” stops it)",
      "playing-stop-full": " (F10 opens the menu, whose “終了” stops it)",
      "playing-stop-full-touch": " (leave full screen, and the menu's “終了” stops it)",
      "played": (name) => `The recording “${name}” ended as recorded.`,
      "played-differed": (name) => `The recording “${name}” did not end as recorded.`,
      "played-stopped": (name) => `The recording “${name}” was stopped by “終了”.`,
      "played-unchecked": (name) =>
        `The recording “${name}” played to its end. It holds no result to check.`,
      "play-on": "You can play on from here.",
      "watch-entry": (name, id, score) => `${name}'s game (score table entry ${id}, score ${score})`,
      "refused-address": (given) => `“${given}” is not an address of a recording.`,
      "refused-elsewhere": (given) => `“${given}” is not on this site, so it is not opened.`,
      "refused-fetch": (name) => `The recording “${name}” could not be fetched.`,
      "refused-large": (name) => `“${name}” is too large to be a recording.`,
      "refused-read": (name) => `“${name}” could not be read.`,
      "refused-many": (n) => `Only one recording plays at a time (${n} files were dropped).`,
      "refused-recording": (name) => `“${name}” cannot be played as a QUORVAX recording.`,
      "name": "Name",
      "send": "Send to the score table",
      "offer-ended": "You can send this game to the score table under a name.",
      "offer-over": "Game over. You can send this game to the score table under a name.",
      "name-long": (most, n) => `A name has at most ${most} characters (this one has ${n}).`,
      "sending": "Sending…",
      "sent": (name, score, stage, rank) =>
        `“${name}” scored ${score} (stage ${stage}): rank ${rank}.`,
      "sent-challenge": (name, score, stage, rank, seedRank) =>
        `“${name}” scored ${score} (stage ${stage}): rank ${rank}, ` +
        `and rank ${seedRank} in today's challenge.`,
      "send-failed": "The game could not be sent to the score table.",
      "name-refused": "The score table does not take this name. Please choose another.",
      "name-taken": (held) => `A name much like “${held}” is in the score table already. ` +
        `Send the game as “${held}”, or choose another name.`,
      "already-sent": "This game is in the score table already.",
      "send-later": "The score table is busy. Please wait a moment and send the game again.",
      "send-fewer": "Too many games came from here in the last minute. " +
        "Please wait a little and send the game again.",
      "table-link": "Score table",
      "best": (name, score, rank) => `Best of “${name}”: ${score} (rank ${rank})`,
      "challenge-failed": "Today's challenge could not be fetched.",
      "steps": "Whole steps",
      "steps-title": "Scale the field by whole steps only: every pixel stays sharp, but the " +
                     "field may be smaller.",
      "live-asking": "Asking the score table for a live game…",
      "live-playing": (name) =>
        `A live game as “${name}”: the score table records it as it is played.`,
      "live-behind": "Some of this game has not reached the score table yet. " +
        "It is sent as soon as the table can be reached.",
      "live-no-name": "This game is not a live game: a live game needs a name. " +
        "Send a game to the score table under a name, and the games after it are live " +
        "under that name.",
      "live-unreachable": "The score table cannot be reached, so this is an ordinary game.",
      "live-busy": "The score table is busy, so this is an ordinary game.",
      "live-fewer": "Too many games were started from here in the last minute, " +
        "so this is an ordinary game.",
      "live-name-refused": (name) =>
        `The score table does not take the name “${name}”, so this is an ordinary game.`,
      "live-name-taken": (name, held) => `A name much like “${held}” is in the score table ` +
        "already, so this is an ordinary game.",
      "name-held": (held) => `“${held}” is another player's name: a game under it needs ` +
        "that player's key. Choose another name, or paste the key here if the name is yours.",
      "name-key-wrong": (held) => `The key this browser keeps for “${held}” is not that ` +
        "name's key. Choose another name, or paste the name's key here.",
      "live-name-held": (name, held) => `“${held}” is another player's name, so this is an ` +
        "ordinary game. If the name is yours, paste its key here: the games after this one " +
        "are live.",
      "live-name-key-wrong": (name, held) => `The key this browser keeps for “${held}” is not that ` +
        "name's key, so this is an ordinary game. Paste the name's key here, and the games " +
        "after this one are live.",
      "key-new": (name) => `“${name}” is your name now. This browser keeps its key; to play ` +
        "under it in another browser or in the window, show the key and take it there.",
      "key-kept": (name) => `This browser keeps the key of “${name}”.`,
      "key-forgotten": (name) => `This browser has forgotten the key of “${name}”. The name ` +
        "stays yours, but a game under it needs the key again.",
      "key-taken": (name) => `This browser keeps the key of “${name}” now: the next game is ` +
        "live under that name.",
      "key-button": "Your name's key",
      "key-show": "Show the key",
      "key-forget": "Forget the key",
      "key-input": "Key",
      "key-use": "Keep this key",
      "key-bad": "A key is 64 characters of 0-9 and a-f.",
      "live-refused": "The score table refused a live game, so this is an ordinary game.",
      "live-lost": "The score table did not take this game's lines: it is not kept as a live game.",
      "live-ranked": (name, score, stage, rank, liveRank) =>
        `“${name}”'s live game scored ${score} (stage ${stage}): rank ${rank}, ` +
        (Number.isSafeInteger(liveRank) ? `with the live mark, and rank ${liveRank} of the ` +
                                          "live games." : "with the live mark."),
      "live-ranked-unmarked": (name, score, stage, rank) =>
        `“${name}”'s live game scored ${score} (stage ${stage}): rank ${rank}, ` +
        "without the live mark.",
      "live-broke-seed": "It was not played with the seed the table drew.",
      "live-broke-ahead": "Its time ran ahead of the clock.",
      "live-broke-late": "Some of it reached the table late.",
      "live-broke-other": "It broke a rule of live games.",
      "live-not-ranked": (name) => `“${name}”'s live game has ended, but it is not ranked.`,
      "watch-of": (name) => `${name}'s game`,
      "watch-game": (id) => `live game ${id}`,
      "watch-connecting": (title) => `Connecting to ${title}…`,
      "watch-watching": (title, seconds, stop) =>
        `Watching ${title} live, ${seconds} s behind: the keys do nothing${stop}.`,
      "watch-watching-touch": (title, seconds, stop) =>
        `Watching ${title} live, ${seconds} s behind: the buttons do nothing${stop}.`,
      "watch-reconnecting": (title) => `The connection to ${title} was lost. Reconnecting…`,
      "watch-busy": (title) => `Too many are watching ${title}. Trying again in a moment…`,
      "watch-gone": (id) => `There is no live game ${id}.`,
      "refused-live-id": (given) => `“${given}” is not the number of a live game.`,
      "watch-broken": (title) => `The page cannot play ${title} any further.`,
      "watch-stopped": (title) => `You stopped watching ${title} with “終了”.`,
      "watch-over": (title, score, stage) =>
        `GAME OVER for ${title}: ${score} points at stage ${stage}.`,
      "watch-quit": (title, score, stage) =>
        `“終了” ended ${title}: ${score} points at stage ${stage}.`,
      "watch-abandoned": (title, score, stage) =>
        `The player left ${title}: ${score} points at stage ${stage}.`,
      "watch-ranked": (rank) => `It ranks ${rank} in the score table.`,
      "watch-ranked-mark": (rank, liveRank) =>
        `It ranks ${rank} in the score table, and ${liveRank} among the games with the live mark.`,
      "watch-not-ranked": "It is not ranked.",
    },
  };
  const LANG = /^ja\b/i.test((navigator.languages && navigator.languages[0]) ||
                             navigator.language || "") ? "ja" : "en";

  // The text of key in the page's language; a key missing from the catalogue is a fault,
  // shown as the key itself so that it cannot pass unseen.
  function say(key, ...args) {
    const value = WORDS[LANG][key];
    if (value === undefined) {
      console.error(`say: no "${LANG}" text for "${key}"`);
      return key;
    }
    return typeof value === "function" ? value(...args) : value;
  }

  // Sentences of one message, as the language joins them.
  function sayAll(...sentences) {
    return sentences.filter((s) => s !== "").join(LANG === "ja" ? "" : " ");
  }

  // element shows the sentence; the detail (a reason in the core's or the server's words),
  // if any, waits behind a "詳しく" / "Details" control under it.
  function sayDetails(element, sentence, detail = "") {
    element.replaceChildren(document.createTextNode(sentence));
    if (detail !== "") {
      const details = document.createElement("details");
      const summary = document.createElement("summary");
      const text = document.createElement("div");
      summary.textContent = say("details");
      text.className = "detail";
      text.textContent = detail;
      details.append(summary, text);
      element.append(details);
      // Opened or closed, the bar changes height: the field is placed again under it. A
      // mouse leaves the keys with the game.
      details.addEventListener("toggle", () => fit());
      summary.addEventListener("mousedown", (e) => e.preventDefault());
    }
    return element;
  }

  // The page's own elements name their text by data-say (title by data-say-title, label by
  // data-say-label); the Japanese stays in the page for the moment before the shell runs.
  function sayPage() {
    document.documentElement.lang = LANG;
    for (const e of document.querySelectorAll("[data-say]")) e.textContent = say(e.dataset.say);
    for (const e of document.querySelectorAll("[data-say-title]")) {
      e.title = say(e.dataset.sayTitle);
    }
    for (const e of document.querySelectorAll("[data-say-label]")) {
      e.setAttribute("aria-label", say(e.dataset.sayLabel));
    }
  }
  sayPage();

  const W = 420, H = 349;
  const canvas = document.getElementById("field");
  const ctx = canvas.getContext("2d", { alpha: false });
  // The core's frame at its own size, off the page: the field is drawn from it.
  const frame = document.createElement("canvas");
  frame.width = W;
  frame.height = H;
  const frameCtx = frame.getContext("2d", { alpha: false });
  const image = frameCtx.createImageData(W, H);
  const menubar = document.getElementById("menubar");
  const gameTitle = document.getElementById("menu-game");
  const gameItems = document.getElementById("menu-game-items");
  const helpTitle = document.getElementById("menu-help");
  const itemStart = document.getElementById("item-start");
  const itemEnd = document.getElementById("item-end");
  const bars = document.getElementById("bars");
  const endedBar = document.getElementById("ended");
  const again = document.getElementById("again");
  const noticeBar = document.getElementById("notice");
  const noticeText = document.getElementById("notice-text");
  const noticeClose = document.getElementById("notice-close");
  const below = document.getElementById("below");
  const saveButton = document.getElementById("save");
  const openButton = document.getElementById("open");
  const fileInput = document.getElementById("file");
  const touchBar = document.getElementById("touch");

  let M = null;         // the core, once loaded
  let timer = null;     // the armed wake
  let painted = false;
  const touchReleases = [];  // one a touch button: lifts every finger on it

  // --- The pump: every call into the core returns the wait until the next wake. ---
  function now() { return performance.now(); }

  function arm(wait) {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (wait >= 0 && !document.hidden) timer = setTimeout(wake, wait);
    sync();
  }

  function wake() {
    timer = null;
    arm(M._qv_wake(now()));
  }

  // A new game from Form Load, seeded with the two 32-bit halves given or at random.
  function start(seed = crypto.getRandomValues(new Uint32Array(2))) {
    liveForget();
    liveLeave(liveRest());
    challengeSeeded = false;
    painted = false;
    tableNewGame();
    arm(M._qv_start(seed[0], seed[1], now()));
  }

  // After every event: paint when the field changed, grey the menu item, show the end and
  // what a played recording did.
  function sync() {
    if (M._qv_frame_changed()) {
      const ptr = M._qv_frame_rgba();
      image.data.set(M.HEAPU8.subarray(ptr, ptr + W * H * 4));
      frameCtx.putImageData(image, 0, 0);
      draw();
      if (!painted) {
        painted = true;
        performance.mark("quorvax-first-frame");
      }
    }
    // A recording that plays steers alone: "ゲームスタート" does nothing then.
    itemStart.disabled = !M._qv_start_enabled() || playing() || liveAsking;
    const ended = M._qv_ended() === 1;
    if (ended === endedBar.hidden) {
      // The bar takes its room above the field: the field is placed again under it.
      endedBar.hidden = !ended;
      fit();
      if (ended) again.focus({ preventScroll: true });
    }
    showNotice();
    tableSync(ended);
    liveSync();
  }

  function playing() { return M._qv_playback() === 1; }

  // A hidden tab gets no timers worth the name: the pump sleeps, and on return the game goes
  // on from where it stopped (the first step moves at most 250 ms).
  let hiddenCount = 0;
  let hiddenMs = 0;          // the pauses' real time, those that are over
  let hiddenSince = null;    // when the present pause began
  document.addEventListener("visibilitychange", () => {
    // Fingers on the touch buttons count as lifted: a hidden tab types nothing.
    if (document.hidden) for (const release of touchReleases) release();
    if (!M) return;
    if (document.hidden) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      M._qv_pause(now());
      hiddenCount++;
      hiddenSince = now();
    } else {
      if (hiddenSince !== null) hiddenMs += now() - hiddenSince;
      hiddenSince = null;
      wake();
    }
  });
  // The pauses' real time so far, the present one included.
  function hiddenTotal() { return hiddenMs + (hiddenSince === null ? 0 : now() - hiddenSince); }

  function typeUnits(text) {
    if (!M || playing() || liveAsking) return;
    // Return on the title, on the table's page: a live game, when the table gives one.
    if (text === "\r" && liveWanted()) {
      startLive(() => arm(M._qv_key(13, now())));
      return;
    }
    for (let i = 0; i < text.length; i++) arm(M._qv_key(text.charCodeAt(i), now()));
  }

  // --- Keys: the text of a key press, one UTF-16 unit at a time, repeats included. ---
  const namedKeys = { Enter: "\r", Tab: "\t", Backspace: "\b", Escape: "\x1b" };
  const scrollKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp",
                              "PageDown", "Home", "End", " "]);

  // ← and → are "4" and "6", the game's own keys, so a recording holds only keys it takes.
  const arrowKeys = { ArrowLeft: "4", ArrowRight: "6" };

  function keyText(e) {
    // Ctrl and the command key make browser shortcuts; Ctrl with Alt is AltGr, which types.
    if (e.isComposing || (e.ctrlKey && !e.altKey) || e.metaKey) return "";
    if (e.key in namedKeys) return namedKeys[e.key];
    if (e.key in arrowKeys) return arrowKeys[e.key];
    // One character, which may be two UTF-16 units.
    return [...e.key].length === 1 ? e.key : "";
  }

  function onGameKey(e) {
    if (e.key === "F10") {         // the keyboard's way into the menu bar
      e.preventDefault();
      openMenu(true);
      return;
    }
    const text = keyText(e);
    // A frozen game takes no keys: Tab, Return or any key that types brings the keyboard to
    // "もう一度はじめる", where Return or space starts again.
    if (!endedBar.hidden && text !== "") {
      e.preventDefault();
      again.focus({ preventScroll: true });
      return;
    }
    // Alt alone, or Alt with a character, never reaches the browser's menus or access keys.
    if (text !== "" || scrollKeys.has(e.key) || e.key === "Alt") e.preventDefault();
    if (text !== "") typeUnits(text);
    if (document.activeElement !== canvas) canvas.focus({ preventScroll: true });
  }

  // --- The menu bar: mouse, touch and keyboard. ---
  function menuOpen() { return !gameItems.hidden; }

  // An open menu has the keyboard, as a window's popup menu does: from the keyboard on its
  // first item, from a mouse or a finger on the menu itself until an arrow key picks one.
  function openMenu(withKeys) {
    gameItems.hidden = false;
    gameTitle.setAttribute("aria-expanded", "true");
    (withKeys ? firstItem() : gameItems).focus({ preventScroll: true });
  }

  function closeMenu(refocus) {
    gameItems.hidden = true;
    gameTitle.setAttribute("aria-expanded", "false");
    if (refocus) canvas.focus({ preventScroll: true });
  }

  function items() { return [itemStart, itemEnd].filter((b) => !b.disabled); }
  function firstItem() { return items()[0] || gameTitle; }

  function choose(action) {
    closeMenu(true);
    if (M && !M._qv_ended() && !liveAsking) action();
  }

  gameTitle.addEventListener("click", () => (menuOpen() ? closeMenu(true) : openMenu(false)));
  // A title with no items: the game hears of it and nothing happens, as in the window.
  helpTitle.addEventListener("click", () => choose(() => arm(M._qv_menu_help(now()))));
  itemStart.addEventListener("click", () => choose(() => {
    const begin = () => arm(M._qv_menu_start(now()));
    if (liveWanted()) startLive(begin);
    else begin();
  }));
  itemEnd.addEventListener("click", () => choose(() => arm(M._qv_menu_end(now()))));
  // Titles and items take no focus from a mouse or a finger: the keys stay with the game.
  menubar.addEventListener("mousedown", (e) => e.preventDefault());
  gameItems.tabIndex = -1;
  document.addEventListener("pointerdown", (e) => {
    if (menuOpen() && !menubar.contains(e.target)) closeMenu(true);
  });

  function onMenuKey(e) {
    const stops = items();
    const titles = [gameTitle, helpTitle];
    const at = document.activeElement;
    // The title the keyboard is on: "ゲーム" while on it or inside its menu.
    const title = at === helpTitle ? helpTitle : gameTitle;
    switch (e.key) {
      case "Escape": case "F10": case "Alt":
        e.preventDefault();
        closeMenu(true);
        return;
      case "ArrowDown": case "ArrowUp": {
        e.preventDefault();
        if (title !== gameTitle) return;  // "ヘルプ" has no items
        if (!menuOpen()) {
          openMenu(true);
        } else if (stops.length > 0) {
          const i = stops.indexOf(at);
          const step = e.key === "ArrowDown" ? 1 : -1;
          const next = i < 0 ? (step > 0 ? 0 : stops.length - 1)
                             : (i + step + stops.length) % stops.length;
          stops[next].focus();
        }
        return;
      }
      case "ArrowLeft": case "ArrowRight": {
        // Along the menu bar, round at its ends, as a window's menu bar goes: "ゲーム" opens
        // on its first item, "ヘルプ" is only lit.
        e.preventDefault();
        const step = e.key === "ArrowRight" ? 1 : -1;
        const next = titles[(titles.indexOf(title) + step + titles.length) % titles.length];
        closeMenu(false);
        if (next === gameTitle) openMenu(true);
        else next.focus({ preventScroll: true });
        return;
      }
      case "Tab":
        e.preventDefault();
        closeMenu(true);
        return;
      default:
        // Enter and space press the focused button; anything else is not the menu's.
        if (e.key !== "Enter" && e.key !== " ") e.preventDefault();
    }
  }

  function onEndedKey(e) {
    if (e.key === "Escape") canvas.focus({ preventScroll: true });
  }

  document.addEventListener("keydown", (e) => {
    if (menubar.contains(e.target)) onMenuKey(e);
    else if (endedBar.contains(e.target)) onEndedKey(e);
    else if (tableBar.contains(e.target)) onTableKey(e);
    else onGameKey(e);
  });
  document.addEventListener("keyup", (e) => {
    if (e.key === "Alt") e.preventDefault();
  });

  // --- "終了": the game is frozen; the bar offers a new one. ---
  again.addEventListener("click", () => {
    start();
    canvas.focus({ preventScroll: true });
  });

  // --- Recordings: the game saved as the window's --record writes it, and recordings played
  // from a fresh game at their own pace, as the window's --play does. ---
  const maxRecording = 16 * 1024 * 1024;  // the largest file the core reads, in bytes
  let watched = "";      // the name of the recording the game plays or played
  let refused = null;    // why the last file offered was not played ([sentence, detail]),
                         // until dismissed
  let dismissed = -1;    // the playback status whose line was closed
  let watches = 0;       // recordings played so far
  let noticeShown = "";  // what the bar was last made from
  let savedUrl = null;   // the last download, released at the next one
  let loads = 0;         // files offered so far: only the newest one is played

  // The bar under the menu: what the played recording did, and why a file was refused, a
  // line each.
  function showNotice() {
    const status = M ? M._qv_playback() : 0;
    const ended = M !== null && M._qv_ended() === 1;
    const shown = JSON.stringify([watches, status, dismissed, refused, ended, touchScreen(),
                                  fullScreen(), liveShown()]);
    if (shown === noticeShown) return;
    noticeShown = shown;
    const lines = [];
    if (live !== null && status !== dismissed) lines.push(watchLine(status, ended));
    else if (status !== 0 && status !== dismissed) lines.push(playbackLine(status, ended));
    if (refused !== null) lines.push(refused);
    noticeText.replaceChildren(...lines.map(([sentence, detail]) =>
      sayDetails(document.createElement("div"), sentence, detail)));
    if (noticeBar.hidden !== (lines.length === 0)) {
      noticeBar.hidden = lines.length === 0;
      fit();
    }
  }

  // How a playing recording is stopped: "終了" in the menu, which in full screen the keyboard
  // reaches by F10 and a finger only once out of full screen.
  function stopKey() {
    if (!fullScreen()) return "playing-stop";
    return touchScreen() ? "playing-stop-full-touch" : "playing-stop-full";
  }

  // [sentence, detail] of the played recording's status. A game frozen by the recording's
  // own "終了" is not one to play on: the bar above says it has ended.
  function playbackLine(status, ended) {
    const playOn = ended ? "" : say("play-on");
    switch (status) {
      case 1: return [say(touchScreen() ? "playing-touch" : "playing", watched,
                          say(stopKey())), ""];
      case 2: return [sayAll(say("played", watched), playOn), ""];
      case 3: return [sayAll(say("played-differed", watched), playOn),
                      M.UTF8ToString(M._qv_playback_message())];
      case 4: return [say("played-stopped", watched), ""];
      default: return [sayAll(say("played-unchecked", watched), playOn), ""];
    }
  }

  // A file not played: the sentence (say(key, name)) and the reason behind it.
  function refuse(key, name, reason) {
    refused = [say(key, name), reason];
    showNotice();
  }

  noticeClose.addEventListener("click", () => {
    refused = null;
    if (M) dismissed = M._qv_playback();
    showNotice();
    canvas.focus({ preventScroll: true });
  });

  // quorvax-YYYYMMDD-HHMMSS.txt, in local time: the time the player sees on their clock.
  function recordingName(date) {
    const two = (n) => String(n).padStart(2, "0");
    return `quorvax-${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
           `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}.txt`;
  }

  function save() {
    if (!M) return;
    arm(M._qv_save(now()));
    const text = M.UTF8ToString(M._qv_recording());
    if (savedUrl !== null) URL.revokeObjectURL(savedUrl);
    savedUrl = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
    const link = document.createElement("a");
    link.href = savedUrl;
    link.download = recordingName(new Date());
    link.click();
  }

  // Plays a recording's bytes from a fresh game; a refused one leaves the game as it was.
  function watch(name, bytes) {
    const seed = new Uint32Array(2);
    crypto.getRandomValues(seed);
    const ptr = M._malloc(Math.max(1, bytes.length));
    M.HEAPU8.set(bytes, ptr);
    const rest = liveRest();  // read before the game is replaced, kept if it is not
    const wait = M._qv_watch(ptr, bytes.length, seed[0], seed[1], now());
    M._free(ptr);
    if (wait === -2) {
      refuse("refused-recording", name, M.UTF8ToString(M._qv_message()));
      return;
    }
    liveForget();
    liveLeave(rest);
    challengeSeeded = false;
    tableNewGame();
    watched = name;
    watches++;
    refused = null;
    dismissed = -1;
    painted = false;
    arm(wait);
    canvas.focus({ preventScroll: true });
  }

  // A file from the picker or dropped on the page: its size is checked before it is read.
  function openFile(file) {
    if (!M) return;
    const load = ++loads;
    if (file.size > maxRecording) {
      refuse("refused-large", file.name, "larger than 16 MiB");
      return;
    }
    file.arrayBuffer().then((buffer) => {
      if (load === loads) watch(file.name, new Uint8Array(buffer));
    }, (error) => {
      if (load === loads) refuse("refused-read", file.name, `cannot read: ${error.message}`);
    });
  }

  // #watch=URL: a recording elsewhere on this site. Another origin is never fetched. The
  // address is taken once and leaves the location: the same link, or the same #watch= set
  // again, plays the recording again, and a reload opens a fresh game, as any visit to the page.
  function watchAddress() {
    if (!M || !location.hash.startsWith("#watch=")) return;
    const load = ++loads;
    const raw = location.hash.slice("#watch=".length);
    try {
      history.replaceState(history.state, "", location.pathname + location.search);
    } catch {
      // A page whose history cannot be rewritten plays the recording all the same.
    }
    let given = raw, url = null, name = "";
    try {
      given = decodeURIComponent(raw);
      url = new URL(given, location.href);
      name = decodeURIComponent(url.pathname.split("/").pop()) || given;
    } catch (error) {
      refuse("refused-address", given, `not an address: ${error.message}`);
      return;
    }
    if (location.origin === "null" || url.origin !== location.origin) {
      refuse("refused-elsewhere", given,
             "not on this site: only a recording from the page's own origin is fetched");
      return;
    }
    const entry = entryTitle(url);
    fetchRecording(url).then(async (bytes) => {
      const title = await entry;
      if (load === loads) watch(title ?? name, bytes);
    }, async (error) => {
      const title = await entry;
      if (load === loads) refuse(error.sayKey ?? "refused-fetch", title ?? name, error.message);
    });
  }

  // A recording of the score table (/api/games/ID/recording) is named by its entry, which the
  // table gives at /api/games/ID: the player's name, the entry and its score. Null for another
  // address or when the table does not answer so: the file's name stands then.
  async function entryTitle(url) {
    const match = /^\/api\/games\/([0-9]{1,19})\/recording$/.exec(url.pathname);
    if (match === null) return null;
    try {
      const response = await fetch(`/api/games/${match[1]}`,
                                   { mode: "same-origin", credentials: "same-origin" });
      if (!response.ok) return null;
      const entry = await response.json();
      if (typeof entry.name !== "string" || entry.name === "" ||
          !Number.isSafeInteger(entry.score)) {
        return null;
      }
      return say("watch-entry", entry.name, Number.isSafeInteger(entry.id) ? entry.id : match[1],
                 entry.score);
    } catch {
      return null;
    }
  }

  function tooLarge() {
    return Object.assign(new Error("larger than 16 MiB"), { sayKey: "refused-large" });
  }

  // The body, read piece by piece and given up once it passes the largest recording.
  async function fetchRecording(url) {
    let response;
    try {
      response = await fetch(url, { mode: "same-origin", credentials: "same-origin" });
    } catch (error) {
      throw new Error(`cannot fetch: ${error.message}`);
    }
    if (!response.ok) throw new Error(`cannot fetch: HTTP ${response.status}`);
    if (Number(response.headers.get("Content-Length")) > maxRecording) {
      response.body.cancel();
      throw tooLarge();
    }
    const reader = response.body.getReader();
    const pieces = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      length += value.length;
      if (length > maxRecording) {
        reader.cancel();
        throw tooLarge();
      }
      pieces.push(value);
    }
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const piece of pieces) {
      bytes.set(piece, at);
      at += piece.length;
    }
    return bytes;
  }

  // The buttons take no focus from a mouse or a finger: the keys stay with the game.
  for (const button of [saveButton, openButton, noticeClose]) {
    button.addEventListener("mousedown", (e) => e.preventDefault());
  }
  saveButton.addEventListener("click", () => {
    save();
    canvas.focus({ preventScroll: true });
  });
  openButton.addEventListener("click", () => fileInput.click());
  fileInput.addEventListener("change", () => {
    const file = fileInput.files[0];
    fileInput.value = "";  // the same file again is a new choice
    canvas.focus({ preventScroll: true });
    if (file) openFile(file);
  });
  // A file dropped anywhere on the page; what is not a file is left to the browser.
  const carriesFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  document.addEventListener("dragover", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    const files = e.dataTransfer.files;
    if (files.length === 1) openFile(files[0]);
    else if (files.length > 1) refuse("refused-many", files.length, "");
  });
  window.addEventListener("hashchange", watchAddress);
  window.addEventListener("hashchange", watchLive);

  // --- Watching a live game of the score table: #live=ID opens the page as a watcher of it.
  // The table's event stream of the game (/api/live/ID/events) sends its recording line by
  // line (event id: the line's index) and the player's time, both a delay behind. The core
  // plays what came up to the present at once, then at the clock's pace, never past what it
  // was told, so that every input lands on its own millisecond and the frames are the
  // player's. A cut connection resumes by itself: EventSource sends Last-Event-ID, and the
  // line after the last one had comes next; a line had already is passed over. The keys do
  // not steer; "終了" stops watching. Taken once, as #watch= is. ---
  let live = null;          // the game watched, until another game replaces it
  const liveAgainMs = 10000;  // a stream refused (all watchers taken) is tried again after this

  function watchLive() {
    if (!M || !location.hash.startsWith("#live=")) return;
    const given = location.hash.slice("#live=".length);
    try {
      history.replaceState(history.state, "", location.pathname + location.search);
    } catch {
      // A page whose history cannot be rewritten watches the game all the same.
    }
    ++loads;  // a file still being read does not replace the game watched
    if (!/^[1-9][0-9]{0,17}$/.test(given)) {
      refuse("refused-live-id", given, "a live game's id is a whole number from 1");
      return;
    }
    liveForget();
    performance.mark("quorvax-live-open");
    const seed = crypto.getRandomValues(new Uint32Array(2));
    tableNewGame();
    watches++;
    refused = null;
    dismissed = -1;
    painted = false;
    live = { id: given, name: "", delay: 2, queue: [], time: -1, had: 0, flush: null,
             source: null, again: null, state: "connecting", end: null, done: false,
             fault: "", watches };
    arm(M._qv_follow(seed[0], seed[1], now()));
    liveAbout(live);
    liveConnect(live);
    canvas.focus({ preventScroll: true });
  }

  // The game's player and the table's delay, for the line under the menu.
  async function liveAbout(game) {
    try {
      const response = await fetch(`/api/live/${game.id}`, { credentials: "same-origin" });
      if (response.status === 404) return liveGone(game);
      if (!response.ok) return;
      const about = await response.json();
      if (typeof about.name === "string") game.name = about.name;
      if (Number.isSafeInteger(about.delay_ms)) game.delay = about.delay_ms / 1000;
      if (live === game) showNotice();
    } catch {
      // the line names the game by its number
    }
  }

  // The stream from the line after the last one had. EventSource reconnects by itself after a
  // cut, with Last-Event-ID; a stream refused outright (a game unknown, all watchers taken)
  // it gives up, and this asks the table why.
  function liveConnect(game) {
    if (game.done || live !== game) return;
    const from = game.had + game.queue.length;
    const source = new EventSource(`/api/live/${game.id}/events` + (from > 0 ? `?from=${from}` : ""));
    game.source = source;
    source.addEventListener("open", () => liveState(game, "watching"));
    source.addEventListener("line", (e) => {
      const n = Number(e.lastEventId), next = game.had + game.queue.length;
      if (n < next) return;  // had already
      if (n > next) {        // lines missed: the stream again, from the first one lacking
        source.close();
        liveConnect(game);
        return;
      }
      game.queue.push(e.data);
      liveSoon(game);
    });
    source.addEventListener("time", (e) => {
      const t = Number(e.data);
      if (Number.isSafeInteger(t) && t > game.time) game.time = t;
      liveSoon(game);
    });
    source.addEventListener("end", (e) => {
      source.close();
      try {
        game.end = JSON.parse(e.data);
      } catch {
        game.end = {};
      }
      liveFlush(game);
    });
    source.onerror = () => {
      if (source.readyState !== EventSource.CLOSED) {
        liveState(game, "reconnecting");
      } else if (game.source === source && !game.done) {
        liveRefused(game);
      }
    };
  }

  async function liveRefused(game) {
    let status = 0;
    try {
      status = (await fetch(`/api/live/${game.id}`, { credentials: "same-origin" })).status;
    } catch {
      status = 0;
    }
    if (status === 404) return liveGone(game);
    liveState(game, status === 200 ? "busy" : "reconnecting");
    game.again = setTimeout(() => liveConnect(game), status === 200 ? liveAgainMs : 1000);
  }

  function liveGone(game) {
    if (live !== game || game.done) return;
    game.state = "gone";
    liveClose(game);
    arm(M._qv_follow_end(now()));
    showNotice();
  }

  function liveState(game, state) {
    if (live !== game || game.done || game.state === state) return;
    game.state = state;
    showNotice();
  }

  // What came in one turn of the event loop goes to the core at once: a late watcher's whole
  // game in a few calls, each then played up to the present.
  function liveSoon(game) {
    if (game.flush === null) game.flush = setTimeout(() => liveFlush(game), 0);
  }

  function liveFlush(game) {
    clearTimeout(game.flush);
    game.flush = null;
    if (live !== game || game.done) return;
    // Lines after the game's own end (its "終了") change nothing: they are counted only.
    let wait = -1;
    if (M._qv_following() === 1) {
      const bytes = new TextEncoder().encode(game.queue.length ? game.queue.join("\n") + "\n" : "");
      const ptr = M._malloc(Math.max(1, bytes.length));
      M.HEAPU8.set(bytes, ptr);
      wait = M._qv_follow_more(ptr, bytes.length, game.time, now());
      M._free(ptr);
    }
    if (wait === -2) {
      game.state = "broken";
      game.fault = M.UTF8ToString(M._qv_message());
      liveClose(game);
      arm(M._qv_follow_end(now()));
      return;
    }
    game.had += game.queue.length;
    game.queue = [];
    if (game.end !== null) {
      game.state = "ended";
      liveClose(game);
      arm(M._qv_follow_end(now()));
    } else if (M._qv_following() === 1) {
      arm(wait);
    }
  }

  function liveClose(game) {
    game.done = true;
    if (game.source !== null) game.source.close();
    clearTimeout(game.again);
    clearTimeout(game.flush);
    game.flush = null;
  }

  function liveForget() {
    if (live === null) return;
    liveClose(live);
    live = null;
    showNotice();
  }

  // After every event: "終了" stopped the game watched, or another game replaced it.
  // A game that ended by its own lines waits for the table's end, which says how it ranks.
  function liveSync() {
    if (live === null || M._qv_following() === 1) return;
    const status = M._qv_playback();
    if (status === 0 || watches !== live.watches) {
      liveForget();
    } else if (status === 4 && !live.done) {
      live.state = "stopped";
      liveClose(live);
      showNotice();
    }
  }

  function liveShown() {
    return live === null ? null : [live.id, live.name, live.state];
  }

  // [sentence, detail] for the line under the menu while a live game is watched or after.
  function watchLine(status, ended) {
    const title = live.name !== "" ? say("watch-of", live.name) : say("watch-game", live.id);
    const playOn = ended || status === 1 ? "" : say("play-on");
    switch (live.state) {
      case "connecting": return [say("watch-connecting", title), ""];
      case "reconnecting": return [say("watch-reconnecting", title), ""];
      case "busy": return [say("watch-busy", title), ""];
      case "gone": return [sayAll(say("watch-gone", live.id), playOn), ""];
      case "broken": return [sayAll(say("watch-broken", title), playOn), live.fault];
      case "stopped": return [say("watch-stopped", title), ""];
      case "ended": return watchEndLine(title, playOn);
      default:
        return [say(touchScreen() ? "watch-watching-touch" : "watch-watching", title,
                    live.delay, say(stopKey())), ""];
    }
  }

  // How the game ended and where it ranks, as the table's end event says.
  function watchEndLine(title, playOn) {
    const end = live.end ?? {};
    const score = end.score ?? 0, stage = end.stage ?? 1;
    const how = end.ended === "game_over" ? "watch-over"
      : end.ended === "quit" ? "watch-quit" : "watch-abandoned";
    const rank = !Number.isSafeInteger(end.rank) ? say("watch-not-ranked")
      : Number.isSafeInteger(end.live_rank) ? say("watch-ranked-mark", end.rank, end.live_rank)
      : say("watch-ranked", end.rank);
    return [sayAll(say(how, title, score, stage), rank, playOn),
            end.refused ? String(end.refused) : (end.how ? String(end.how) : "")];
  }

  // --- The score table. Served by quorvax-scores, the page is at /play/ and the table's API at
  // /api/: then a game that is over is offered to the table with a name, and today's challenge
  // can be started. Served anywhere else or opened from disk, none of it shows. ---
  const tableBar = document.getElementById("table");
  const tableText = document.getElementById("table-text");
  const tableSend = document.getElementById("table-send");
  const tableName = document.getElementById("table-name");
  const tableHint = document.getElementById("table-hint");
  const tableGo = document.getElementById("table-go");
  const tableClose = document.getElementById("table-close");
  const tableKey = document.getElementById("table-key");
  const keyLine = document.getElementById("table-key-text");
  const keyShow = document.getElementById("key-show");
  const keyCode = document.getElementById("key-text");
  const keyForget = document.getElementById("key-forget");
  const keyEnter = document.getElementById("key-enter");
  const keyInput = document.getElementById("key-input");
  const keyButton = document.getElementById("key-button");
  const challengeButton = document.getElementById("challenge");
  let table = false;      // served by the score table
  let startWas = true;    // "ゲームスタート" was enabled at the last look: on the title screen
  let begun = false;      // a game began in this recording
  let frozenOffered = false;  // the game frozen by "終了" was offered (once a recording)
  let offered = false;    // the game that is over is offered, its recording not yet taken
  let held = null;        // the recording taken to be sent, until the table keeps it
  let sends = 0;          // sends so far: only the newest one's answer is shown
  let todaysSeed = "";    // the day's seed as last fetched
  let challengeSeeded = false;  // the game is today's challenge: never a live one
  let playbackWas = -1;   // the played recording's status at the last look; -1 for none yet

  // The page looks for the table only where quorvax-scores puts it, so that a plain server
  // is never asked for an address it does not have.
  async function findTable() {
    if (location.protocol === "file:" || !location.pathname.startsWith("/play/")) return;
    try {
      await challenge();
    } catch (error) {
      return;  // not the table's page: nothing of it shows
    }
    table = true;
    challengeButton.hidden = false;
    document.getElementById("table-links").hidden = false;
    showKeyButton();
    fit();
    showBest();
  }

  // The name the player last sent a game under, kept by the browser for the next visit (a
  // browser that keeps nothing simply shows no best).
  const nameKept = "quorvax-name";
  function keptName() {
    try {
      return localStorage.getItem(nameKept) ?? "";
    } catch {
      return "";
    }
  }
  function keepName(name) {
    try {
      localStorage.setItem(nameKept, name);
    } catch {
      // not kept: the best shows for this visit only
    }
    showKeyButton();
  }

  // A name is its player's from its first game: the table gives its key once, and every
  // later game under it goes with the key. The browser keeps each name's key beside the
  // name, in "quorvax-name-keys", a JSON object of keys by the name as the table keeps it;
  // the table's own page keeps and reads the same, so that a key kept on one page serves the
  // other. A browser that keeps nothing sends no key: its player pastes the key when asked.
  const keysKept = "quorvax-name-keys";
  const keyForm = /^[0-9a-f]{64}$/;
  function nameKeys() {
    try {
      const keys = JSON.parse(localStorage.getItem(keysKept) ?? "{}");
      return keys && typeof keys === "object" && !Array.isArray(keys) ? keys : {};
    } catch {
      return {};
    }
  }
  // The name as the table keeps it: NFKC, its spaces tidied.
  function asKept(name) {
    return name.normalize("NFKC").replace(/\p{Zs}+/gu, " ").replace(/^ | $/g, "");
  }
  function keyOf(name) {
    const key = nameKeys()[asKept(name)];
    return typeof key === "string" && keyForm.test(key) ? key : null;
  }
  // Keeps the name's key, or forgets it with null.
  function keepKey(name, key) {
    const keys = nameKeys();
    if (key === null) delete keys[asKept(name)];
    else keys[asKept(name)] = key;
    try {
      localStorage.setItem(keysKept, JSON.stringify(keys));
    } catch {
      // not kept: the key was shown, and the player may keep it elsewhere
    }
    showKeyButton();
  }
  // The headers of a game sent under the name: with the name's key when the browser keeps one.
  function withKey(name, headers = {}) {
    const key = keyOf(name);
    if (key !== null) headers.Authorization = `Bearer ${key}`;
    return headers;
  }

  // The key's line in the bar, about one name: "new" (the game just sent claimed it), "kept"
  // (asked for under the field), "forgotten", or a field to paste the key of a name held by
  // it, kept then to "send" the game offered again, or for the next "live" game; null hides it.
  let keyFor = "";
  let keyPasted = null;
  function showKey(how, name = keyFor) {
    keyFor = name;
    tableKey.hidden = how === null;
    const shows = (how === "new" || how === "kept") && keyOf(name) !== null;
    keyLine.textContent = ["new", "kept", "forgotten"].includes(how) ? say(`key-${how}`, name) : "";
    keyLine.hidden = keyLine.textContent === "";
    keyShow.hidden = !shows;
    keyForget.hidden = !shows;
    keyCode.hidden = true;
    keyCode.textContent = "";
    keyPasted = how === "send" || how === "live" ? how : null;
    keyEnter.hidden = keyPasted === null;
    keyInput.value = "";
    keyInput.setCustomValidity("");
    placeTable();
  }

  // Under the field, while the browser keeps the key of the name last sent: a button that
  // shows it in the bar, with the way to forget it.
  function showKeyButton() {
    const hide = !table || keyOf(keptName()) === null;
    if (keyButton.hidden !== hide) {
      keyButton.hidden = hide;
      fit();
    }
  }

  // The player's best game in the table, under the name last sent: its score and rank. The
  // newest answer only; none, or a table that does not answer, shows nothing.
  const bestLine = document.getElementById("best");
  let bests = 0;
  async function showBest(name = keptName()) {
    const ask = ++bests;
    let best = null;
    if (name !== "") {
      try {
        const response = await fetch(`/api/scores?limit=1&name=${encodeURIComponent(name)}`,
                                      { credentials: "same-origin" });
        if (response.ok) best = (await response.json()).scores[0] ?? null;
      } catch {
        best = null;
      }
    }
    if (ask !== bests) return;
    bestLine.textContent = best ? say("best", best.name, best.score, best.rank) : "";
    if (bestLine.hidden !== (best === null)) {
      bestLine.hidden = best === null;
      fit();
    }
  }

  // The day's challenge as the table gives it: its seed (a decimal string) and its date.
  async function challenge() {
    const response = await fetch("/api/challenge", { credentials: "same-origin" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const body = await response.json();
    if (typeof body.seed !== "string" || !/^[0-9]{1,20}$/.test(body.seed) ||
        BigInt(body.seed) >= 1n << 64n) {
      throw new Error("the table's answer holds no seed");
    }
    todaysSeed = body.seed;
    challengeButton.title = say("challenge-title", body.date, body.seed);
    return body;
  }

  // A new game, a new recording: nothing is offered of it until it is over.
  function tableNewGame() {
    startWas = true;
    begun = false;
    frozenOffered = false;
    playbackWas = -1;
    if (offered) {
      offered = false;
      showTable();
    }
  }

  // After every event: a game is over when the game goes back to its title after GAME OVER
  // (Title_reset is the only way "ゲームスタート" comes back on), or when "終了" froze the
  // page's game after a game began. Only the player's own games are offered: not a recording
  // that began with someone's played one. The offer lasts until the next game begins.
  function tableSync(ended) {
    const startOn = M._qv_start_enabled() === 1;
    const playback = M._qv_playback();
    // Left the title after a played recording ended, so by the player, not by the recording.
    const ownStart = playback > 1 && playbackWas > 1 && startWas && !startOn && !ended;
    playbackWas = playback;
    if (ownStart) {
      beginOwnGame();
      return;
    }
    if (!startOn) begun = true;
    // A live game is in the table already, under its own seed: it is not offered.
    const over = table && playback === 0 && begun && liveGame === null &&
                 (ended ? !frozenOffered : startOn && !startWas);
    if (over) {
      // A new offer replaces what the bar held: a refused send is not answered any more.
      frozenOffered = ended;
      offered = true;
      held = null;
      sends++;
      tableGo.disabled = false;
      if (tableName.value === "") tableName.value = keptName();
      showTable(say(ended ? "offer-ended" : "offer-over"));
    } else if (offered && !ended && !startOn) {
      offered = false;  // a new game began: this one was not sent
      showTable();
    }
    startWas = startOn;
  }

  // After someone's recording, a game the player begins from the title is a game of their
  // own: a new one, begun the same way ("ゲームスタート" on a fresh title looks the same),
  // so that its recording holds it alone. Else the recording's game would go with it, and
  // the table, which ranks a recording's best game, would rank that one, already in it.
  function beginOwnGame() {
    start();
    arm(M._qv_menu_start(now()));
  }

  // The bar: a line of text (a sentence, and a detail behind its control), the form while a
  // game is offered or being sent, "×", and the key's line when it has something to say.
  let tableSaying = false;
  function showTable(text = "", detail = "") {
    sayDetails(tableText, text, detail);
    tableSaying = text !== "";
    tableSend.hidden = !offered && held === null;
    placeTable();
  }
  function placeTable() {
    const hide = !tableSaying && tableSend.hidden && tableKey.hidden;
    if (tableBar.hidden !== hide) {
      tableBar.hidden = hide;
      fit();
    }
  }

  // A name is 1 to 24 characters as a reader counts them (extended grapheme clusters: an
  // accented letter, an Indic syllable), after the table's NFKC and tidying of spaces. The
  // form says so before sending a longer one; the table judges the rest, and this too.
  const maxNameChars = 24;
  const graphemes = typeof Intl.Segmenter === "function"
    ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  function nameLength(name) {
    return [...graphemes.segment(asKept(name))].length;
  }
  function checkName() {
    const n = graphemes ? nameLength(tableName.value) : 0;
    const said = n > maxNameChars ? say("name-long", maxNameChars, n) : "";
    tableName.setCustomValidity(said);
    tableHint.textContent = said;
    if (tableHint.hidden !== (said === "")) {
      tableHint.hidden = said === "";
      fit();
    }
  }

  // Sends the game with the name. The first try takes the recording and, unless the game is
  // frozen, starts a new one at the title: each game sent holds only itself, and a later one
  // is not ranked with an earlier one's score. A refused name can be tried again.
  async function sendGame() {
    const name = tableName.value;
    if (held === null) {
      arm(M._qv_save(now()));
      held = { text: M.UTF8ToString(M._qv_recording()) };
      offered = false;
      if (M._qv_ended() !== 1) start();
    }
    const send = ++sends;
    const text = held.text;
    tableGo.disabled = true;
    showKey(null);
    showTable(say("sending"));
    let message, detail = "", keyTold = null;
    try {
      const headers = withKey(name, { "Content-Type": "text/plain; charset=utf-8" });
      const response = await fetch(`/api/games?name=${encodeURIComponent(name)}`, {
        method: "POST", body: text, credentials: "same-origin", headers });
      const body = await response.json();
      if (response.status === 201) {
        if (held !== null && held.text === text) held = null;
        // The game claimed the name: its key comes this once.
        if (typeof body.key === "string" && keyForm.test(body.key)) {
          keepKey(body.name, body.key);
          keyTold = ["new", body.name];
        }
        keepName(body.name);
        showBest(body.name);
        message = body.seed === todaysSeed
          ? say("sent-challenge", body.name, body.score, body.stage, body.rank, body.seed_rank)
          : say("sent", body.name, body.score, body.stage, body.rank);
      } else {
        const why = refusalKey(response.status, body, headers.Authorization ?? null);
        message = say(why, body.name);
        detail = `HTTP ${response.status}: ${body.error ?? response.statusText}`;
        if (why === "name-held" || why === "name-key-wrong") keyTold = ["send", body.name];
      }
    } catch (error) {
      message = say("send-failed");
      detail = error.message;
    }
    if (send !== sends) return;
    tableGo.disabled = false;
    showTable(message, detail);
    if (keyTold !== null) showKey(...keyTold);
    if (held === null && tableBar.contains(document.activeElement)) {
      canvas.focus({ preventScroll: true });  // sent: the keys go back to the game
    }
  }

  // A name held by its key refused the game sent under it with the key sent (a header, or
  // null): the name is another player's, or the key kept is not its key; or the spelling
  // typed only looks like the name whose key the browser keeps, which goes under its own.
  function keyRefusal(body, sent, prefix) {
    const held = typeof body.name === "string" ? keyOf(body.name) : null;
    if (held !== null && `Bearer ${held}` !== sent) return `${prefix}name-taken`;
    return sent !== null ? `${prefix}name-key-wrong` : `${prefix}name-held`;
  }

  // What the player is told of a game the table did not take: the name (refused, too like one
  // the table holds, or another player's, held by its key), the game already there, a table too busy, or else that it failed.
  function refusalKey(status, body, sent) {
    if (status === 400 && body.about === "name") return "name-refused";
    if (status === 403 && body.about === "key") return keyRefusal(body, sent, "");
    if (status === 409 && typeof body.name === "string") return "name-taken";
    if (status === 409) return "already-sent";
    if (status === 429) return "send-fewer";
    if (status === 503) return "send-later";
    return "send-failed";
  }

  // Today's challenge: a new game seeded with the day's seed, fetched afresh (the day may
  // have turned since the page was loaded).
  async function startChallenge() {
    let body;
    try {
      body = await challenge();
    } catch (error) {
      showTable(say("challenge-failed"), error.message);
      return;
    }
    start(seedHalves(body.seed));
    challengeSeeded = true;
    canvas.focus({ preventScroll: true });
  }

  function onTableKey(e) {
    if (e.key === "Escape") canvas.focus({ preventScroll: true });
  }

  tableName.addEventListener("input", checkName);
  tableSend.addEventListener("submit", (e) => {
    e.preventDefault();
    sendGame();
  });
  tableClose.addEventListener("click", () => {
    offered = false;
    held = null;
    sends++;
    tableGo.disabled = false;
    showKey(null);
    showTable();
    canvas.focus({ preventScroll: true });
  });
  keyButton.addEventListener("click", () => {
    showKey("kept", keptName());
  });
  keyShow.addEventListener("click", () => {
    keyCode.textContent = keyOf(keyFor) ?? "";
    keyCode.hidden = false;
    keyShow.hidden = true;
  });
  keyForget.addEventListener("click", () => {
    keepKey(keyFor, null);
    showKey("forgotten");
    canvas.focus({ preventScroll: true });
  });
  keyInput.addEventListener("input", () => keyInput.setCustomValidity(""));
  // A key pasted for the name held by it, checked and kept: the game offered goes again
  // under that name, or the next game is live under it.
  keyEnter.addEventListener("submit", (e) => {
    e.preventDefault();
    const key = keyInput.value.trim().toLowerCase();
    if (!keyForm.test(key)) {
      keyInput.setCustomValidity(say("key-bad"));
      keyInput.reportValidity();
      return;
    }
    const name = keyFor, then = keyPasted;
    keepKey(name, key);
    showKey(null);
    if (then === "send" && held !== null) {
      tableName.value = name;
      checkName();
      sendGame();
    } else {
      keepName(name);
      showTable(say("key-taken", name));
      canvas.focus({ preventScroll: true });
    }
  });
  for (const button of [tableGo, tableClose, challengeButton, keyButton, keyShow, keyForget]) {
    button.addEventListener("mousedown", (e) => e.preventDefault());
  }
  challengeButton.addEventListener("click", startChallenge);

  // --- Live games. On the table's page a game begun from the title ("ゲームスタート", or
  // Return) is a live one: the table draws its seed and follows it as it is played. The page
  // asks for it, plays the seed drawn from the moment the answer is in (virtual time 0), and
  // sends the recording's lines as they are made, a batch a second, each marked by the place
  // of its first line; with no new line, the batch is a heartbeat that tells the game's time.
  // Lines the table has not acknowledged stay where they are (the core keeps the whole
  // recording) and go again from the table's count, until it has them: a network that drops
  // costs nothing but time. A live game is played under the name the player last sent or
  // played a game under; with none, or where the table cannot be reached or refuses, the game
  // is an ordinary one, as on any other page, and the bar says why. ---
  const liveEvery = 1000;         // a batch a second, at least
  const liveAskFor = 5000;        // how long the table may take to give a live game
  const liveSendFor = 10000;      // and to answer a batch, before it goes again
  const liveBatchLines = 4096;    // the table's limits on a batch
  const liveBatchBytes = 100000;  // of lines' text: JSON's escapes at most double it
  let liveAsking = false;  // a live game asked for, not yet answered
  let liveGame = null;     // the live game the page's game is: attached to the core
  const liveGames = [];    // live games with lines or an end still to hear of
  let liveTimer = null;
  let liveAsks = 0;

  // A decimal seed of 64 bits as the two 32-bit halves start() takes.
  function seedHalves(decimal) {
    const seed = BigInt(decimal);
    return new Uint32Array([Number(seed >> 32n), Number(seed & 0xFFFFFFFFn)]);
  }

  // A start from the title may be a live game: on the table's page, the game the player's
  // own (not someone's recording playing, not today's challenge, whose seed is the day's).
  function liveWanted() {
    return table && M !== null && !playing() && M._qv_start_enabled() === 1 &&
           M._qv_ended() !== 1 && !challengeSeeded && !liveAsking;
  }

  // Asks the table for a live game, then begins it by begin() (the input that asked): on a
  // fresh game with the seed drawn, or, without one, on an ordinary game as before.
  async function startLive(begin) {
    const name = keptName();
    if (name === "") {
      liveOrdinary(begin, say("live-no-name"));
      return;
    }
    const ask = ++liveAsks;
    liveAsking = true;
    sync();
    showKey(null);
    showTable(say("live-asking"));
    let game = null, refusal = null, heldName = null;
    const stop = new AbortController();
    const giveUp = setTimeout(() => stop.abort(), liveAskFor);
    try {
      const headers = withKey(name);
      const response = await fetch(`/api/live?name=${encodeURIComponent(name)}`, {
        method: "POST", credentials: "same-origin", signal: stop.signal, headers });
      const body = await response.json().catch(() => ({}));
      if (response.status === 201 && liveAnswer(body)) {
        game = body;
      } else {
        const why = liveRefusalKey(response.status, body, headers.Authorization ?? null);
        refusal = [say(why, name, body.name),
                   `HTTP ${response.status}: ${body.error ?? response.statusText}`];
        if (why === "live-name-held" || why === "live-name-key-wrong") {
          heldName = body.name;  // the player may paste its key, for the next game
        }
      }
    } catch (error) {
      refusal = [say("live-unreachable"),
                 stop.signal.aborted ? `no answer in ${liveAskFor / 1000} s` : error.message];
    } finally {
      clearTimeout(giveUp);
    }
    if (ask !== liveAsks) return;
    liveAsking = false;
    if (game === null) {
      liveOrdinary(begin, ...refusal);
      if (heldName !== null) showKey("live", heldName);
      return;
    }
    // The game claimed the name: its key comes this once, beside the game's own.
    const claimed = typeof game.player_key === "string" && keyForm.test(game.player_key);
    if (claimed) keepKey(name, game.player_key);
    // Virtual time 0 is now, the answer in.
    start(seedHalves(game.seed));
    liveGame = {
      id: game.id, key: game.key, url: game.lines, name, acked: 0,
      rest: null,         // once the page's game is another: the lines not yet acknowledged
      now: 0,             // the game's virtual time as last read
      hiddenMs: hiddenTotal(), hiddenCount,  // the pauses before it, not its own
      sending: false, failing: null, end: null,
    };
    liveGames.push(liveGame);
    begin();
    showTable(say("live-playing", name));
    keepName(name);
    if (claimed) showKey("new", asKept(name));
    liveArm();
    canvas.focus({ preventScroll: true });
  }

  // The page's game is replaced while a live game is asked for (a recording opened, today's
  // challenge): the answer, when it comes, begins nothing. A game the table gave is then
  // never played, and the table ends it as abandoned.
  function liveForget() {
    if (!liveAsking) return;
    liveAsks++;
    liveAsking = false;
    showTable();
  }

  // The table's 201 holds what a live game needs.
  function liveAnswer(body) {
    return Number.isSafeInteger(body.id) && typeof body.seed === "string" &&
           /^[0-9]{1,20}$/.test(body.seed) && BigInt(body.seed) < 1n << 64n &&
           typeof body.key === "string" && /^[0-9a-f]{16,128}$/.test(body.key) &&
           typeof body.lines === "string" && body.lines.startsWith("/api/live/");
  }

  function liveRefusalKey(status, body, sent) {
    if (status === 400 && body.about === "name") return "live-name-refused";
    if (status === 403 && body.about === "key") return keyRefusal(body, sent, "live-");
    if (status === 409 && typeof body.name === "string") return "live-name-taken";
    if (status === 429) return "live-fewer";
    if (status === 503) return "live-busy";
    return "live-refused";
  }

  // No live game: the game is an ordinary one, begun as it was asked. A page whose game was a
  // live one begins a fresh game first: that game's seed is the table's, already taken.
  function liveOrdinary(begin, sentence, detail = "") {
    if (liveGame !== null) start();
    begin();
    showTable(sentence, detail);
    canvas.focus({ preventScroll: true });
  }

  // What the page's live game has not had acknowledged, read before its game is replaced:
  // every line from the table's count, with the time up to now written first.
  function liveRest() {
    if (liveGame === null || liveGame.end !== null || M === null) return null;
    if (!document.hidden) arm(M._qv_flush(now()));
    const rest = { lines: liveLines(liveGame.acked, Infinity, Infinity), now: M._qv_now() };
    return rest;
  }

  // The page's game is replaced: its live game is sent on from what was read of it, to its
  // end if it ended; one that did not end is left to the table, which ends it as abandoned.
  function liveLeave(rest) {
    if (liveGame === null) return;
    if (rest !== null) {
      liveGame.rest = rest.lines;
      liveGame.now = rest.now;
    } else {
      liveGame.rest = [];
    }
    liveGame = null;
  }

  // Lines of the page's game from index first, at most most lines and bytes of text.
  function liveLines(first, most, bytes) {
    const lines = [];
    for (let at = first; lines.length < most && at < M._qv_line_count();) {
      const text = M.UTF8ToString(M._qv_lines(at, Math.min(most - lines.length, 1 << 20),
                                               Math.min(bytes, 1 << 30)));
      if (text === "") break;
      const got = text.split("\n");
      got.pop();  // after the last line end
      lines.push(...got);
      at += got.length;
      if (bytes !== Infinity) break;  // one piece is a batch
    }
    return lines;
  }

  function liveArm() {
    if (liveTimer === null && liveGames.length > 0) liveTimer = setTimeout(liveTick, liveEvery);
  }

  // Every second: the time written into the page's game, and a batch of each live game that
  // has something to say. A hidden tab writes no time: its game is paused.
  function liveTick() {
    liveTimer = null;
    if (liveGame !== null && liveGame.end === null && !document.hidden) {
      arm(M._qv_flush(now()));
      liveGame.now = M._qv_now();
    }
    for (const game of [...liveGames]) liveSend(game);
    liveArm();
  }

  // One batch of a live game, from the count the table acknowledged.
  async function liveSend(game) {
    if (game.sending) return;
    const lines = game.rest !== null
      ? liveFit(game.rest)
      : liveLines(game.acked, liveBatchLines, liveBatchBytes);
    if (game.rest !== null && lines.length === 0 && game.end === null) {
      // Left with nothing to send and no end: the table ends it as abandoned.
      liveDrop(game);
      return;
    }
    const body = {
      from: game.acked, lines,
      hidden_ms: Math.floor(hiddenTotal() - game.hiddenMs),
      hidden_count: hiddenCount - game.hiddenCount,
    };
    // The game's time goes with a batch that holds every line written: watchers go up to it,
    // and must not pass a line still to come.
    const rest = game.rest !== null ? game.rest.length : M._qv_line_count() - game.acked;
    if (lines.length === rest) body.now = Math.floor(game.now);
    game.sending = true;
    const stop = new AbortController();
    const giveUp = setTimeout(() => stop.abort(), liveSendFor);
    let status = 0, answer = {}, why = "";
    try {
      const response = await fetch(game.url, {
        method: "POST", credentials: "same-origin", signal: stop.signal,
        headers: { "Authorization": `Bearer ${game.key}`, "Content-Type": "application/json" },
        body: JSON.stringify(body) });
      status = response.status;
      answer = await response.json().catch(() => ({}));
      why = `HTTP ${status}: ${answer.error ?? response.statusText}`;
    } catch (error) {
      why = stop.signal.aborted ? `no answer in ${liveSendFor / 1000} s` : error.message;
    } finally {
      clearTimeout(giveUp);
      game.sending = false;
    }
    if (Number.isSafeInteger(answer.acked) && (status === 200 || status === 409)) {
      liveAcknowledged(game, answer.acked);
    }
    if (status === 200) {
      liveFine(game);
      if (answer.ended) liveEnded(game, answer.end ?? null);
    } else if (status === 409 && answer.ended) {
      liveEnded(game, null);
    } else if (status === 409 && Number.isSafeInteger(answer.acked)) {
      // Not from the table's count (a batch lost on the way, a server restarted): the next
      // batch goes from it.
    } else if (status === 0 || status === 409 || status >= 500) {
      // Sent again from the table's count at the next batch.
      liveTrouble(game, why);
    } else {
      // The table refuses the page's own lines (or its key): the game goes on, not live.
      liveDrop(game);
      showTable(say("live-lost"), why);
    }
  }

  // As many of the lines as a batch takes.
  function liveFit(lines) {
    let bytes = 0, n = 0;
    while (n < lines.length && n < liveBatchLines) {
      bytes += lines[n].length * 3 + 1;
      if (n > 0 && bytes > liveBatchBytes) break;
      n++;
    }
    return lines.slice(0, n);
  }

  function liveAcknowledged(game, acked) {
    if (game.rest !== null && acked > game.acked) game.rest.splice(0, acked - game.acked);
    if (game.rest === null || acked >= game.acked) game.acked = acked;
  }

  // The batches go through again: the bar says so no longer.
  function liveFine(game) {
    if (game.failing === null) return;
    game.failing = null;
    if (game === liveGame) showTable(say("live-playing", game.name));
  }

  function liveTrouble(game, why) {
    const first = game.failing === null;
    game.failing = why;
    if (game === liveGame && first) showTable(say("live-behind"), why);
  }

  function liveDrop(game) {
    const at = liveGames.indexOf(game);
    if (at >= 0) liveGames.splice(at, 1);
  }

  // The table has the game's end: how it is ranked, or why it is not, in the bar. The end is
  // asked of the table when the answer did not hold it.
  async function liveEnded(game, end) {
    if (game.end !== null) return;
    game.end = end ?? {};
    liveDrop(game);
    if (end === null) {
      try {
        const response = await fetch(`/api/live/${game.id}`, { credentials: "same-origin" });
        if (response.ok) end = (await response.json()).end ?? null;
      } catch {
        end = null;
      }
    }
    game.end = end ?? {};
    showTable(...liveEndLine(game.name, end ?? {}));
    if (typeof end?.name === "string") showBest(end.name);
    if (tableBar.contains(document.activeElement)) canvas.focus({ preventScroll: true });
  }

  // [sentence, detail] of a live game's end.
  function liveEndLine(name, end) {
    const score = end.score ?? 0, stage = end.stage ?? 0;
    if (!Number.isSafeInteger(end.rank)) {
      return [say("live-not-ranked", name), end.refused ?? end.how ?? ""];
    }
    if (end.live_mark) {
      return [say("live-ranked", name, score, stage, end.rank, end.live_rank), ""];
    }
    const rule = ["seed", "ahead", "late"].includes(end.broke) ? end.broke : "other";
    return [sayAll(say("live-ranked-unmarked", name, score, stage, end.rank),
                   say(`live-broke-${rule}`)), end.broke_why ?? ""];
  }

  // Back online: the next batch goes at once.
  window.addEventListener("online", () => {
    if (liveGames.length === 0) return;
    if (liveTimer !== null) clearTimeout(liveTimer);
    liveTimer = null;
    liveTick();
  });

  // --- Touch: buttons that type the same characters; a held move button repeats. ---
  const repeatDelay = 500, repeatEvery = 33;  // a typical keyboard's auto-repeat
  function showTouch() {
    if (!touchBar.hidden) return;
    touchBar.hidden = false;
    sayTouch();
    fit();
  }
  // Kept, not asked again: the bar asks touchScreen() after every event, and a kept query's
  // answer follows the device as it changes.
  const coarsePointer = matchMedia("(pointer: coarse)");
  const fingerOnly = matchMedia("(hover: none) and (any-pointer: coarse)");
  if (coarsePointer.matches && !matchMedia("(pointer: fine)").matches) {
    touchBar.hidden = false;
  }
  sayTouch();
  window.addEventListener("touchstart", showTouch, { passive: true });

  // A touch screen (a coarse pointer, one that cannot hover with a finger among them, or the
  // touch buttons shown): the page names the touch buttons, never keys, and shows no row of
  // keys. (No pointer at all, as in a kiosk or a headless browser, is no touch screen.)
  function touchScreen() {
    return !touchBar.hidden || coarsePointer.matches || fingerOnly.matches;
  }
  function sayTouch() {
    const touch = touchScreen();
    document.getElementById("keys").hidden = touch;
    document.getElementById("fullscreen").title =
      say(touch ? "fullscreen-title-touch" : "fullscreen-title");
    if (M) showNotice();
  }

  // Each button counts the fingers on it: every finger that comes down types once, the
  // repeat starts afresh from the newest, and it stops only when the last finger is lifted.
  for (const button of touchBar.querySelectorAll("button")) {
    const unit = String.fromCharCode(Number(button.dataset.unit));
    const fingers = new Set();
    let repeat = null;
    const stopRepeat = () => {
      clearTimeout(repeat);
      clearInterval(repeat);
      repeat = null;
    };
    const releaseAll = () => {
      fingers.clear();
      stopRepeat();
      button.classList.remove("held");
    };
    const lift = (e) => {
      if (fingers.delete(e.pointerId) && fingers.size === 0) releaseAll();
    };
    touchReleases.push(releaseAll);
    button.tabIndex = -1;
    button.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      button.setPointerCapture(e.pointerId);
      fingers.add(e.pointerId);
      button.classList.add("held");
      // A frozen game takes no keys: "Return" and "発射" press "もう一度はじめる", as Return
      // and a pad's Start do there.
      if (!endedBar.hidden) {
        if (unit === "\r" || unit === " ") again.click();
        return;
      }
      typeUnits(unit);
      if (button.hasAttribute("data-repeat")) {
        stopRepeat();
        repeat = setTimeout(() => { repeat = setInterval(() => typeUnits(unit), repeatEvery); },
                            repeatDelay);
      }
    });
    button.addEventListener("pointerup", lift);
    button.addEventListener("pointercancel", lift);
    button.addEventListener("lostpointercapture", lift);
    button.addEventListener("contextmenu", (e) => e.preventDefault());
  }

  // --- Gamepads: the d-pad or the left stick left and right type "4" and "6", repeating
  // while held as the touch buttons do; the bottom face button is space, Start is Return. The
  // page reads pads only while one is connected (the browser says so by an event), at most
  // every 16 ms, and not at all while the tab is hidden. ---
  const padsIn = new Set();  // the indices of the connected pads
  let padTimer = null;
  let padLastRead = -Infinity;  // performance.now() just after the last read
  const padEvery = 16;

  function padButton(pad, i) {
    const button = pad.buttons[i];
    return button !== undefined && (button.pressed || button.value > 0.5);
  }

  function padAxis(pad, i) { return pad.axes[i] === undefined ? 0 : pad.axes[i]; }

  // The standard mapping's d-pad left (14) and right (15), A (0) and Start (9).
  const padControls = [
    { unit: "4", repeats: true, held: (pad) => padButton(pad, 14) || padAxis(pad, 0) < -0.5 },
    { unit: "6", repeats: true, held: (pad) => padButton(pad, 15) || padAxis(pad, 0) > 0.5 },
    { unit: " ", held: (pad) => padButton(pad, 0) },
    { unit: "\r", held: (pad) => padButton(pad, 9) },
  ].map((control) => ({ ...control, down: false, repeat: null }));

  function padRelease(control) {
    control.down = false;
    clearTimeout(control.repeat);
    clearInterval(control.repeat);
    control.repeat = null;
  }

  // A pressed control types as a key would: into the game, or while the game is frozen it
  // brings the focus to "もう一度はじめる", which Return or space then presses.
  function padPress(control) {
    control.down = true;
    if (!endedBar.hidden) {
      if (document.activeElement === again && (control.unit === "\r" || control.unit === " ")) {
        again.click();
      } else {
        again.focus({ preventScroll: true });
      }
      return;
    }
    typeUnits(control.unit);
    if (control.repeats) {
      control.repeat = setTimeout(() => {
        control.repeat = setInterval(() => typeUnits(control.unit), repeatEvery);
      }, repeatDelay);
    }
  }

  // The next read is armed once this one is done, not before it: a thread held up between
  // the two (a busy machine) would otherwise read a moment before the timer fires again.
  function readPads() {
    try {
      const pads = [...navigator.getGamepads()].filter((pad) => pad && pad.connected);
      padLastRead = performance.now();
      for (const control of padControls) {
        const held = pads.some(control.held);
        if (held && !control.down) padPress(control);
        else if (!held && control.down) padRelease(control);
      }
    } finally {
      padTimer = setTimeout(readPads, padEvery);
    }
  }

  // Reads while a pad is connected and the tab shows; otherwise no timer at all, and what
  // was held counts as let go. Reading starts at once, or when the period since the last
  // read is over (a pad plugged in again, or the tab shown, just after a read).
  function padReading() {
    const on = padsIn.size > 0 && !document.hidden;
    if (on && padTimer === null) {
      const wait = padLastRead + padEvery - performance.now();
      if (wait > 0) padTimer = setTimeout(readPads, wait);
      else readPads();
    } else if (!on && padTimer !== null) {
      clearTimeout(padTimer);
      padTimer = null;
      for (const control of padControls) padRelease(control);
    }
  }

  if (typeof navigator.getGamepads === "function") {
    window.addEventListener("gamepadconnected", (e) => {
      padsIn.add(e.gamepad.index);
      padReading();
    });
    window.addEventListener("gamepaddisconnected", (e) => {
      padsIn.delete(e.gamepad.index);
      padReading();
    });
    document.addEventListener("visibilitychange", padReading);
  }

  // --- Full screen, from a button: every typed key belongs to the game. The field is then
  // placed as always, in a room without the menu bar and the row of keys, so it is never
  // smaller than in the page; the menu bar waits above the screen until F10 brings the
  // keyboard to it. Escape leaves, as the browser has it. ---
  const fullButton = document.getElementById("fullscreen");
  function fullScreen() { return !!document.fullscreenElement; }
  if (document.fullscreenEnabled) {
    fullButton.addEventListener("click", () => {
      // Refused (no gesture the browser counts), the page simply stays as it is.
      document.documentElement.requestFullscreen({ navigationUI: "hide" }).catch(() => {});
      canvas.focus({ preventScroll: true });
    });
    document.addEventListener("fullscreenchange", () => {
      document.documentElement.classList.toggle("full", fullScreen());
      fit();
      showNotice();  // the line on a played recording names what stops it there
    });
  } else {
    fullButton.hidden = true;
  }

  // --- Whole steps only: a player's choice, kept by the browser. Off, the field fills the
  // room; on, it keeps to whole numbers of device pixels a field pixel where the room allows.
  // Storage refused (a private window, a blocked site), the choice lasts the visit. ---
  const stepsButton = document.getElementById("steps");
  const stepsKey = "quorvax.whole-steps";
  let wholeSteps = false;
  try {
    wholeSteps = localStorage.getItem(stepsKey) === "1";
  } catch {
    // no storage: the default
  }
  function showSteps() { stepsButton.setAttribute("aria-pressed", String(wholeSteps)); }
  stepsButton.addEventListener("mousedown", (e) => e.preventDefault());
  stepsButton.addEventListener("click", () => {
    wholeSteps = !wholeSteps;
    try {
      localStorage.setItem(stepsKey, wholeSteps ? "1" : "0");
    } catch {
      // kept for this visit only
    }
    showSteps();
    fit();
    canvas.focus({ preventScroll: true });
  });
  // The choice made in another tab of the page.
  window.addEventListener("storage", (e) => {
    if (e.key !== stepsKey) return;
    wholeSteps = e.newValue === "1";
    showSteps();
    fit();
  });
  showSteps();

  // --- Placing the field, in device pixels. The room is the window between the bars above
  // and the row under the field (keys, recordings, touch buttons), which sits just under the
  // field. The field fills the room, 420:349 kept, and is drawn sharp: each field pixel a
  // block of whole device pixels, with at most one device pixel blended where two field
  // pixels meet. Where a whole number of device pixels a field pixel fills the room to within
  // a device pixel, the field is drawn at exactly that number, nothing blended.
  //
  // With whole steps only, the scale is the largest whole number of device pixels a field
  // pixel that the window holds with its bars as tall as at 100 %, at least 1 and at least
  // the whole part of the ratio: zooming, which grows the bars, keeps it, and a field shown
  // 1:1 doubles at 200 %. Where the room does not hold that, the field fills the room: a bar
  // grown by a zoom costs the field its own height, never a whole step. In full screen the
  // bars that come and go (the end, a recording, the score table) count as costing only their
  // height too, so the field is never smaller there than in the page. ---
  // How the field is drawn: whole steps of the frame, or w x h from the frame n times larger.
  let place = { whole: 1, w: W, h: H, n: 1 };
  let up = null;                         // the frame n times larger, for sharp drawing

  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const view = document.documentElement.getBoundingClientRect();
    const width = Math.round(view.width * dpr);
    const height = Math.round(view.height * dpr);
    const top = Math.min(height, Math.ceil(bars.getBoundingClientRect().bottom * dpr - 0.01));
    const row = Math.min(height - top,
                         Math.ceil(below.getBoundingClientRect().height * dpr - 0.01));
    const room = height - top - row;
    const fits = Math.min(width / W, room / H);
    let scale;
    if (wholeSteps) {
      // The bars as tall as at 100 %: a zoom, which grows them, leaves the whole scale as it
      // is. In full screen only the row under the field stays for good.
      const bars100 = (fullScreen() ? row : height - room) / dpr;
      const whole = Math.max(
        1, Math.floor(Math.min(width / W, (height - bars100) / H)), Math.floor(dpr));
      scale = Math.min(whole, fits);
    } else {
      const whole = Math.floor(fits + 1e-9);
      scale = whole >= 1 && Math.min(width - W * whole, room - H * whole) <= 1 ? whole : fits;
    }
    const crisp = Number.isInteger(scale);
    const w = crisp ? W * scale : Math.max(1, Math.floor(W * scale + 1e-6));
    const h = crisp ? H * scale : Math.max(1, Math.floor(H * scale + 1e-6));
    const left = Math.floor((width - w) / 2);
    // The field and the row under it, together in the middle of what the bars leave.
    const y = top + Math.max(0, Math.floor((height - top - h - row) / 2));
    // Whole steps: the canvas holds the frame as it is, scaled up by nearest neighbour.
    // Otherwise it holds a device pixel a pixel, and the field is drawn into it at its size.
    const next = crisp ? { whole: scale, w: W, h: H, n: 1 }
                       : { whole: 0, w, h, n: Math.max(1, Math.ceil(scale)) };
    const changed = next.whole !== place.whole || next.w !== place.w || next.h !== place.h ||
                    next.n !== place.n;
    place = next;
    if (canvas.width !== place.w || canvas.height !== place.h) {
      canvas.width = place.w;
      canvas.height = place.h;
      canvas.style.width = `${place.w}px`;
      canvas.style.height = `${place.h}px`;
    }
    // A transform, not CSS lengths: lengths are rounded to 1/64 of a CSS pixel before they
    // reach the screen, which at ratios like 1.1 or 0.9 blends the outermost device pixels.
    const k = crisp ? scale : 1;
    canvas.style.transform = `matrix(${k / dpr}, 0, 0, ${k / dpr}, ${left / dpr}, ${y / dpr})`;
    below.style.transform = `translateY(${(y + h) / dpr}px)`;
    canvas.dataset.scale = String(scale);
    if (changed) draw();
  }

  // The field from the frame. Between whole steps, sharp: the frame is made n times larger by
  // nearest neighbour (n the whole number just above the scale), then brought down to the
  // field's size by bilinear filtering, which blends only the one device pixel where two
  // field pixels meet. Below one device pixel a field pixel, it is smoothed from the frame
  // itself, so that no field pixel is lost between the sampled ones.
  function draw() {
    const n = place.n;
    if (n === 1 && up !== null && up.width > 0) up.width = up.height = 0;  // its memory back
    if (place.whole) {
      ctx.drawImage(frame, 0, 0);
      return;
    }
    let source = frame;
    if (n > 1) {
      if (up === null) up = document.createElement("canvas");
      if (up.width !== n * W) {
        up.width = n * W;
        up.height = n * H;
      }
      const upCtx = up.getContext("2d", { alpha: false });
      upCtx.imageSmoothingEnabled = false;
      upCtx.drawImage(frame, 0, 0, up.width, up.height);
      source = up;
    }
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = n > 1 ? "low" : "medium";  // "low" is plain bilinear
    ctx.drawImage(source, 0, 0, place.w, place.h);
  }

  window.addEventListener("resize", fit);
  // The bars and the row under the field may change height with no resize and no call of
  // ours (a font that arrives late, text wrapped anew after a zoom): the field follows them.
  if (typeof ResizeObserver === "function") {
    const follow = new ResizeObserver(() => fit());
    follow.observe(bars);
    follow.observe(below);
  }
  // A zoom or a move to another screen changes the ratio, not always the window's size. The
  // query is kept: one nothing refers to may be collected with its listener.
  let ratioQuery = null;
  (function watchRatio() {
    ratioQuery = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    ratioQuery.addEventListener("change", () => { fit(); watchRatio(); }, { once: true });
  })();
  fit();
  canvas.focus({ preventScroll: true });

  // --- Installable and offline: served, the page names its manifest and keeps the site in
  // a service worker (sw.js), one cache a build. A new build found on a visit is fetched whole
  // by its worker, which takes over once this page has loaded all it needs: the next visit is
  // the new build, never a mix of two. Opened from disk, the page has no worker. ---
  function keepOffline() {
    if (location.protocol === "file:" || !("serviceWorker" in navigator)) return;
    const manifest = document.createElement("link");
    manifest.rel = "manifest";
    manifest.href = "quorvax.webmanifest";
    document.head.appendChild(manifest);
    const takeOver = (worker) => { if (worker) worker.postMessage("take-over"); };
    navigator.serviceWorker.register("sw.js").then((registration) => {
      takeOver(registration.waiting);
      registration.addEventListener("updatefound", () => {
        const worker = registration.installing;
        worker.addEventListener("statechange", () => {
          if (worker.state === "installed") takeOver(worker);
        });
      });
    }, () => {});  // no worker allowed (a private window, say): the page plays online only
  }

  // --- Loading the core ---
  function boot() {
    // The core's loader did not run, or WebAssembly is not to be had.
    if (typeof WebAssembly !== "object") { fail("WebAssembly is not available"); return; }
    if (typeof createQuorvax !== "function") { fail("the core's loader did not run"); return; }
    // The core compiles and starts at once from the WebAssembly in the page, so the first
    // frame is on the canvas before the page is first painted.
    let module;
    try {
      module = createQuorvax({ wasmBinary: inlinedWasm() });
    } catch (error) {
      fail(`the core did not start: ${error.message}`);
      return;
    }
    M = module;
    start();
    saveButton.disabled = openButton.disabled = false;
    watchAddress();
    watchLive();
    findTable();
    keepOffline();
    window.quorvax = Object.freeze({
      // The runner's dump of the current state, one line of JSON.
      state: () => M.UTF8ToString(M._qv_state()),
      // What the page fed the core so far, as a runner script that replays it.
      script: () => M.UTF8ToString(M._qv_script()),
      // How often the tab was hidden (for the tests).
      hiddenCount: () => hiddenCount,
      // The played recording: 0 none, 1 playing, 2 ended as recorded, 3 differed, 4 stopped
      // by "終了", 5 ended with nothing to check.
      playback: () => M._qv_playback(),
      // The frame the field is drawn from, 420 x 349 (for the tests, which copy it to read it).
      frame: () => frame,
      // The frame put and the field drawn again, as at every changed frame (for the bench).
      paint: () => {
        frameCtx.putImageData(image, 0, 0);
        draw();
      },
      // The live game watched: the lines had, how far the game may go and where it is (for
      // the tests).
      watching: () => ({ id: live?.id ?? null, state: live?.state ?? null,
                     lines: M._qv_followed_lines(), held: M._qv_follow_held(), now: M._qv_time(),
                     following: M._qv_following() === 1 }),
      // The page's words for a key, in the page's language (for the tests).
      say: (key, ...args) => say(key, ...args),
      // The live game the page's game is, as the table numbers it, or null (for the tests).
      live: () => (liveGame === null ? null
                   : { id: liveGame.id, acked: liveGame.acked, ended: liveGame.end !== null }),
      lang: LANG,
    });
  }

  // The WebAssembly that the build wrote into the page as base64.
  function inlinedWasm() {
    const text = document.getElementById("quorvax-wasm").textContent;
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const bytes = atob(text);
    const wasm = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) wasm[i] = bytes.charCodeAt(i);
    return wasm;
  }

  function fail(why) {
    const failed = document.getElementById("failed");
    sayDetails(failed, say("failed"), why);
    failed.hidden = false;
  }

  // The core's loader and its WebAssembly come before the shell in the page: start at once.
  boot();
})();
