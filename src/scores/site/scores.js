// The score table page: the best 100 (of one seed's games with ?seed=S, of the games played
// live with ?live=1, each such game marked), today's challenge,
// a "watch" link for each game that opens it in the browser edition, and a form that sends a
// recording file with a name. Everything that comes from the API or the player is put in as
// text, never as HTML. Its words are in the browser's language, Japanese or English, as the
// game's page has them: a short sentence, and the server's reason behind "details".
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
  }

  // The page's words for a key, in its language (for the tests).
  window.quorvaxScores = Object.freeze({ say, lang: LANG });

  document.documentElement.lang = LANG;
  document.title = say("title");
  for (const e of document.querySelectorAll("[data-say]")) e.textContent = say(e.dataset.say);

  const params = new URLSearchParams(window.location.search);
  const seed = params.get("seed");
  const liveOnly = params.get("live") === "1";

  function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function length(ms) {
    const s = Math.floor(ms / 1000);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const two = (n) => String(n).padStart(2, "0");
    return (h > 0 ? h + ":" + two(m) : String(m)) + ":" + two(s % 60);
  }

  function showTable(body) {
    const status = document.getElementById("status");
    const table = document.getElementById("scores");
    const tbody = table.querySelector("tbody");
    tbody.replaceChildren();
    for (const e of body.scores) {
      const row = document.createElement("tr");
      row.dataset.id = String(e.id);
      cell(row, String(e.rank), "number");
      const name = cell(row, e.name, "name");
      if (e.live && e.live.mark) {
        name.dataset.mark = say("live-mark");
        name.title = say("live-mark-about");
      }
      cell(row, String(e.score), "number");
      cell(row, String(e.stage), "number");
      cell(row, length(e.length_ms), "number");
      cell(row, e.received.slice(0, 10));
      const watch = document.createElement("a");
      watch.textContent = say("watch");
      watch.className = "watch";
      watch.href = "/play/#watch=" + encodeURI("/api/games/" + e.id + "/recording");
      cell(row, "").appendChild(watch);
      tbody.appendChild(row);
    }
    table.hidden = body.scores.length === 0;
    status.textContent = body.scores.length === 0 ? say("no-games") : "";
  }

  function fail(what) {
    sayDetails(document.getElementById("status"), say("load-failed"), what);
  }

  async function getJson(url) {
    const response = await fetch(url);
    const body = await response.json();
    if (!response.ok) throw new Error(body.error || response.statusText);
    return body;
  }

  async function load() {
    document.querySelector("main").setAttribute("aria-busy", "true");
    if (seed !== null) {
      document.getElementById("table-title").textContent = say("best-seed", seed);
      document.getElementById("showing-all").hidden = false;
    } else if (liveOnly) {
      document.getElementById("table-title").textContent = say("best-live");
      document.getElementById("showing-all").hidden = false;
    }
    try {
      const challenge = await getJson("/api/challenge");
      document.getElementById("challenge-seed").textContent = challenge.seed;
      document.getElementById("challenge-date").textContent = challenge.date;
      document.getElementById("challenge-command").textContent = "quorvax --seed " + challenge.seed;
      document.getElementById("challenge-table").href = "/?seed=" + encodeURIComponent(challenge.seed);
      document.getElementById("challenge").hidden = false;
    } catch (e) {
      // The table stands without it.
    }
    try {
      const url = "/api/scores?limit=100" + (seed !== null ? "&seed=" + encodeURIComponent(seed) : "") +
        (liveOnly ? "&live=1" : "");
      showTable(await getJson(url));
    } catch (e) {
      fail(e.message);
    }
    document.querySelector("main").removeAttribute("aria-busy");
  }

  // A name is 1 to 24 characters as a reader counts them (extended grapheme clusters: an
  // accented letter, an Indic syllable), after the table's NFKC and tidying of spaces. The
  // form says so before sending a longer one; the server judges the rest, and this too.
  const maxNameChars = 24;
  const graphemes = typeof Intl.Segmenter === "function"
    ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  function nameLength(name) {
    const kept = name.normalize("NFKC").replace(/\p{Zs}+/gu, " ").replace(/^ | $/g, "");
    return [...graphemes.segment(kept)].length;
  }
  function checkName() {
    const field = document.getElementById("send-name");
    const hint = document.getElementById("send-name-hint");
    const n = graphemes ? nameLength(field.value) : 0;
    const said = n > maxNameChars ? say("name-long", maxNameChars, n) : "";
    field.setCustomValidity(said);
    hint.textContent = said;
    hint.hidden = said === "";
  }

  // The file goes as it is; the server reads it whole, replays it and answers with the entry
  // and its rank, or with why it refused it.
  async function send(event) {
    event.preventDefault();
    const status = document.getElementById("send-status");
    const button = document.getElementById("send-button");
    const file = document.getElementById("send-file").files[0];
    const name = document.getElementById("send-name").value;
    if (!file) return;
    button.disabled = true;
    sayDetails(status, say("replaying"));
    try {
      const response = await fetch("/api/games?name=" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: file,
      });
      let body = {};
      try {
        body = await response.json();
      } catch (e) {
        // An answer without JSON: its status says enough.
      }
      if (response.status === 201) {
        sayDetails(status, say("ranked", body.name, body.score, body.stage, body.rank));
        load();
      } else {
        const why = `HTTP ${response.status}: ${body.error || response.statusText}`;
        if (response.status === 409 && body.id !== undefined) {
          sayDetails(status, say("already", body.id), why);
        } else if (response.status === 409 && typeof body.name === "string") {
          sayDetails(status, say("name-taken", body.name), why);
        } else if (response.status === 400 && body.about === "name") {
          sayDetails(status, say("name-refused"), why);
        } else if (response.status === 429) {
          sayDetails(status, say("send-fewer"), why);
        } else if (response.status === 503) {
          sayDetails(status, say("send-later"), why);
        } else {
          sayDetails(status, say("not-ranked"), why);
        }
      }
    } catch (e) {
      sayDetails(status, say("not-sent"), e.message);
    } finally {
      button.disabled = false;
    }
  }

  document.getElementById("send-form").addEventListener("submit", send);
  document.getElementById("send-name").addEventListener("input", checkName);
  load();
})();
