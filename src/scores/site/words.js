// The words of the table's pages, the table (/), the live games (/live/) and a player's
// (/players/NAME), in the browser's language: Japanese when its first preferred language is,
// English for any other, as the game's page has them. Each text is whole in one language; a message is a short
// sentence, and the server's reason waits behind "details". An element names its text by
// data-say (the <title> too); the pages' scripts, loaded after this one, ask say(key, ...args).
"use strict";

(function () {
  const WORDS = {
    ja: {
      "title": "QUORVAX スコア表",
      "play": "ブラウザで遊ぶ",
      "live-now": "いま遊ばれているゲーム",
      "live-only": "ライブで遊ばれたゲーム",
      "heading": "QUORVAX スコア表",
      "about": "ここのゲームはすべて、記録されたキーからサーバーが再生し直してから順位をつけました。",
      "challenge": "今日のチャレンジ",
      "challenge-about": "今日は全員が同じゲームを遊びます。",
      "challenge-seed": "シード",
      "challenge-window": "ウィンドウ版では:",
      "challenge-table": "今日の順位",
      "send": "ゲームを送る",
      "send-about-recorded": "ウィンドウ版で記録したゲーム",
      "send-about-saved": "か、ブラウザ版で保存したゲームです。",
      "send-about-replay": "サーバーが再生し直し、再生で出たスコアで順位をつけます。",
      "recording": "記録",
      "name": "名前",
      "send-button": "送る",
      "best": "ベスト 100",
      "best-seed": (seed) => `シード ${seed} のベスト 100`,
      "best-live": "ライブで遊ばれたゲームのベスト 100",
      "live-mark": "● ライブ",
      "live-mark-about": "その場で遊ばれ、スコア表の印を保ったゲームです。",
      "all-games": "すべてのゲーム",
      "loading": "読み込んでいます…",
      "rank": "順位",
      "player": "名前",
      "score": "スコア",
      "stage": "ステージ",
      "length": "長さ",
      "date": "日付",
      "watch": "見る",
      "no-games": "まだゲームがありません。",
      "load-failed": "スコア表を読み込めませんでした。",
      "name-long": (most, n) => `名前は ${most} 文字までです (いま ${n} 文字)。`,
      "replaying": "サーバーが再生し直しています…",
      "ranked": (name, score, stage, rank) =>
        `「${name}」のスコア ${score} (ステージ ${stage}) は ${rank} 位です。`,
      "already": (id) => `この記録はもうスコア表にあります (ゲーム ${id})。`,
      "not-ranked": "サーバーはこのゲームを順位に入れませんでした。",
      "not-sent": "ゲームを送れませんでした。",
      "name-refused": "この名前ではスコア表に送れません。別の名前にしてください。",
      "name-taken": (held) => `「${held}」とよく似た名前がもうスコア表にあります。` +
        `「${held}」として送るか、別の名前にしてください。`,
      "send-later": "スコア表がいま混み合っています。少し待ってからもう一度送ってください。",
      "send-fewer":
        "ここから送られたゲームがこの 1 分で多すぎます。少し待ってからもう一度送ってください。",
      // The players' tables, the player's page and the name's key.
      "board-week": "今週",
      "board-all": "これまで",
      "board-challenge": "今日のチャレンジ",
      "board-games": "すべてのゲーム",
      "best-week": "今週のベスト 100 (一人一行)",
      "best-all": "これまでのベスト 100 (一人一行)",
      "best-challenge": (seed) => `今日のチャレンジ (シード ${seed}) のベスト 100 (一人一行)`,
      "week-resets": (from, resets) => `今週の表は ${from} (月) 0:00 UTC に始まり、${resets} (月) 0:00 UTC に新しくなります。`,
      "around-you": "あなたの順位のまわり",
      "player-title": "QUORVAX プレイヤー",
      "player-title-of": (name) => `${name} - QUORVAX`,
      "player-best": "ベスト",
      "player-week": "今週",
      "player-count": "ゲーム数",
      "player-games": "ゲーム (新しい順)",
      "player-standing": (score, rank) => `${score} 点 (${rank} 位)`,
      "player-none": "まだありません",
      "player-unknown": "この名前のプレイヤーはいません。",
      "newer": "新しいゲーム",
      "older": "前のゲーム",
      "name-held": (held) => `「${held}」は別のプレイヤーの名前です。そのプレイヤーの鍵がないと送れません。別の名前にしてください。`,
      "key-new": (name) => `「${name}」はあなたの名前になりました。鍵はこのブラウザが覚えています。ほかのブラウザやウィンドウ版で使うには、鍵を表示して持っていってください。`,
      "key-kept": (name) => `「${name}」の鍵はこのブラウザが覚えています。`,
      "key-show": "鍵を表示",
      "key-forget": "鍵を忘れる",
      "key-enter": "ほかのブラウザの鍵を使う",
      "key-enter-about": "上の名前の鍵",
      "key-use": "この鍵を覚える",
      "key-bad": "鍵は 0-9 と a-f の 64 文字です。",
      // The live games' page (/live/).
      "live-title": "QUORVAX ライブ",
      "live-heading": "QUORVAX ライブ",
      "live-about": "いま遊ばれているゲームを新しい順に並べています。どの行も届いたそばからサーバーが再生します。",
      "to-table": "スコア表",
      "connecting": "つないでいます…",
      "lives": "残機",
      "played": "経過",
      "watchers": "見ている人",
      "live": "ライブ",
      "live-none": "いまは誰も遊んでいません。",
      "live-count": (n) => `いま ${n} ゲームが遊ばれています。`,
      "broke-seed": "スコア表が引いたシードで遊ばれていません。",
      "broke-ahead": "ゲームの時間が時計より先に進みました。",
      "broke-late": "遅れて届いた行があります。",
      "broke-other": "ライブの印をなくしました。",
      "reconnecting": "接続が切れたので、つなぎ直しています…",
      "list-refused": "いまは一覧を受け取れないので、少ししてからつなぎ直します。",
      "details": "詳しく",
    },
    en: {
      "title": "QUORVAX scores",
      "play": "Play in the browser",
      "live-now": "Games being played now",
      "live-only": "Games played live",
      "heading": "QUORVAX scores",
      "about": "Every game here was replayed by the server from its recorded keys before it was ranked.",
      "challenge": "Today's challenge",
      "challenge-about": "Everyone plays the same game today.",
      "challenge-seed": "Seed",
      "challenge-window": "In the window:",
      "challenge-table": "Today's table",
      "send": "Send a game",
      "send-about-recorded": "A game recorded in the window",
      "send-about-saved": "or saved in the browser edition.",
      "send-about-replay": "The server replays it and ranks the score the replay shows.",
      "recording": "Recording",
      "name": "Name",
      "send-button": "Send",
      "best": "The best 100",
      "best-seed": (seed) => `The best 100 with seed ${seed}`,
      "best-live": "The best 100 played live",
      "live-mark": "● live",
      "live-mark-about": "Played live, and it kept the table's live mark.",
      "all-games": "All games",
      "loading": "Loading…",
      "rank": "rank",
      "player": "name",
      "score": "score",
      "stage": "stage",
      "length": "length",
      "date": "date",
      "watch": "watch",
      "no-games": "No games yet.",
      "load-failed": "The table cannot be loaded.",
      "name-long": (most, n) => `A name has at most ${most} characters (this one has ${n}).`,
      "replaying": "The server is replaying the game…",
      "ranked": (name, score, stage, rank) =>
        `“${name}” scored ${score} (stage ${stage}): rank ${rank}.`,
      "already": (id) => `This recording is in the table already (game ${id}).`,
      "not-ranked": "The server did not rank this game.",
      "not-sent": "The game could not be sent.",
      "name-refused": "The score table does not take this name. Please choose another.",
      "name-taken": (held) => `A name much like “${held}” is in the score table already. ` +
        `Send the game as “${held}”, or choose another name.`,
      "send-later": "The score table is busy. Please wait a moment and send the game again.",
      "send-fewer": "Too many games came from here in the last minute. " +
        "Please wait a little and send the game again.",
      // The players' tables, the player's page and the name's key.
      "board-week": "This week",
      "board-all": "All time",
      "board-challenge": "Today's challenge",
      "board-games": "Every game",
      "best-week": "This week's best 100, one row a player",
      "best-all": "The best 100 of all time, one row a player",
      "best-challenge": (seed) => `Today's challenge (seed ${seed}): the best 100, one row a player`,
      "week-resets": (from, resets) => `This week's table began on Monday ${from} at 00:00 UTC and starts again on Monday ${resets} at 00:00 UTC.`,
      "around-you": "Around your place",
      "player-title": "QUORVAX player",
      "player-title-of": (name) => `${name} - QUORVAX`,
      "player-best": "Best",
      "player-week": "This week",
      "player-count": "Games",
      "player-games": "Games, newest first",
      "player-standing": (score, rank) => `${score} (rank ${rank})`,
      "player-none": "none yet",
      "player-unknown": "No player has this name.",
      "newer": "Newer games",
      "older": "Older games",
      "name-held": (held) => `“${held}” is another player's name: a game under it needs that player's key. Please choose another name.`,
      "key-new": (name) => `“${name}” is your name now. This browser keeps its key; to play under it in another browser or in the window, show the key and take it there.`,
      "key-kept": (name) => `This browser keeps the key of “${name}”.`,
      "key-show": "Show the key",
      "key-forget": "Forget the key",
      "key-enter": "A key from another browser",
      "key-enter-about": "The key of the name above",
      "key-use": "Keep this key",
      "key-bad": "A key is 64 characters of 0-9 and a-f.",
      // The live games' page (/live/).
      "live-title": "QUORVAX live",
      "live-heading": "QUORVAX live",
      "live-about": "The games being played now, newest first, each line replayed by the server as it comes.",
      "to-table": "The score table",
      "connecting": "Connecting…",
      "lives": "lives",
      "played": "played",
      "watchers": "watchers",
      "live": "live",
      "live-none": "Nobody is playing now.",
      "live-count": (n) => n === 1 ? "1 game is being played now." : `${n} games are being played now.`,
      "broke-seed": "Not played with the seed the table drew.",
      "broke-ahead": "The game ran ahead of the clock.",
      "broke-late": "A line came late.",
      "broke-other": "It lost the live mark.",
      "reconnecting": "The connection dropped; reconnecting…",
      "list-refused": "The list cannot be had now; the page tries again in a moment.",
      "details": "Details",
    },
  };
  const LANG = /^ja\b/i.test((navigator.languages && navigator.languages[0]) ||
                             navigator.language || "") ? "ja" : "en";

  function say(key, ...args) {
    const value = WORDS[LANG][key];
    if (value === undefined) {
      console.error(`say: no "${LANG}" text for "${key}"`);
      return key;
    }
    return typeof value === "function" ? value(...args) : value;
  }

  // element shows the sentence, and the detail (the server's reason) behind "details".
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
    }
    return element;
  }

  // For the pages' scripts, and the page's words for a key (for the tests).
  window.quorvaxScores = Object.freeze({ say, sayDetails, lang: LANG });

  document.documentElement.lang = LANG;
  for (const e of document.querySelectorAll("[data-say]")) e.textContent = say(e.dataset.say);
})();
