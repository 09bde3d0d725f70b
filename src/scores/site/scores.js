// The score table page: the best 100 (of one seed's games with ?seed=S, of the games played
// live with ?live=1, each such game marked), or one row a player with ?period=week, all or
// challenge, and then the rows around the player's own place (the name last sent from this
// browser, or ?name=) when it is not among them; today's challenge,
// a "watch" link for each game that opens it in the browser edition, and a form that sends a
// recording file with a name. Everything that comes from the API or the player is put in as
// text, never as HTML. Its words come from words.js, in the browser's language.
"use strict";

(function () {
  const { say, sayDetails } = window.quorvaxScores;

  const params = new URLSearchParams(window.location.search);
  const seed = params.get("seed");
  const liveOnly = params.get("live") === "1";
  const period = ["week", "all", "challenge"].includes(params.get("period")) ? params.get("period") : null;

  // The name last sent, and each name's key, kept by this browser beside it (the game's page
  // keeps them under the same names): localStorage "quorvax-name" holds the name,
  // "quorvax-name-keys" a JSON object of keys by the name as the table keeps it.
  const nameKept = "quorvax-name", keysKept = "quorvax-name-keys";
  function keptName() {
    try {
      return localStorage.getItem(nameKept) ?? "";
    } catch {
      return "";
    }
  }
  function keys() {
    try {
      const k = JSON.parse(localStorage.getItem(keysKept) ?? "{}");
      return k && typeof k === "object" ? k : {};
    } catch {
      return {};
    }
  }
  function keepKey(name, key) {
    const k = keys();
    if (key === null) delete k[name];
    else k[name] = key;
    try {
      localStorage.setItem(keysKept, JSON.stringify(k));
      localStorage.setItem(nameKept, name);
    } catch {
      // not kept: the key was shown, and the player may keep it elsewhere
    }
  }
  // The name as the table keeps it: NFKC, its spaces tidied.
  function asKept(name) {
    return name.normalize("NFKC").replace(/\p{Zs}+/gu, " ").replace(/^ | $/g, "");
  }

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
    const you = body.you ? body.you.id : null;
    const rows = body.scores.map((e) => [e, false]);
    if (body.around && body.around.length > 0) {
      rows.push([null, false]);
      for (const e of body.around) rows.push([e, true]);
    }
    for (const [e, around] of rows) {
      const row = document.createElement("tr");
      if (e === null) {
        row.className = "around";
        const td = cell(row, say("around-you"));
        td.colSpan = 7;
        tbody.appendChild(row);
        continue;
      }
      row.dataset.id = String(e.id);
      if (around) row.dataset.around = "1";
      if (e.id === you) row.className = "you";
      cell(row, String(e.rank), "number");
      const name = cell(row, "", "name");
      const link = document.createElement("a");
      link.textContent = e.name;
      link.href = "/players/" + encodeURIComponent(e.name);
      name.appendChild(link);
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
    const title = document.getElementById("table-title");
    if (period === "week") {
      title.textContent = say("best-week");
    } else if (period === "all") {
      title.textContent = say("best-all");
    } else if (seed !== null) {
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
      let url = "/api/scores?limit=100" + (seed !== null ? "&seed=" + encodeURIComponent(seed) : "") +
        (liveOnly ? "&live=1" : "");
      if (period !== null) {
        const you = params.get("name") || keptName();
        url = "/api/scores?limit=100&period=" + period + (you ? "&name=" + encodeURIComponent(you) : "");
      }
      const body = await getJson(url);
      if (period === "challenge") title.textContent = say("best-challenge", body.seed);
      const resets = document.getElementById("week-resets");
      resets.hidden = !body.week;
      if (body.week) resets.textContent = say("week-resets", body.week.from.slice(0, 10), body.week.resets.slice(0, 10));
      showTable(body);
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
      const headers = { "Content-Type": "text/plain" };
      const key = keys()[asKept(name)];
      if (key) headers.Authorization = "Bearer " + key;
      const response = await fetch("/api/games?name=" + encodeURIComponent(name), {
        method: "POST",
        headers,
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
        if (typeof body.key === "string") keepKey(body.name, body.key);
        else keepKey(body.name, keys()[body.name] ?? null);
        showKey(typeof body.key === "string");
        load();
      } else {
        const why = `HTTP ${response.status}: ${body.error || response.statusText}`;
        if (response.status === 409 && body.id !== undefined) {
          sayDetails(status, say("already", body.id), why);
        } else if (response.status === 409 && typeof body.name === "string") {
          sayDetails(status, say("name-taken", body.name), why);
        } else if (response.status === 403 && body.about === "key") {
          sayDetails(status, say("name-held", body.name), why);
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

  // The key of the name last sent, kept by this browser: shown on asking, or forgotten.
  function showKey(claimed = false) {
    const name = keptName();
    const key = keys()[name];
    document.getElementById("key-kept").hidden = !key;
    document.getElementById("key-text").hidden = true;
    if (key) document.getElementById("key-kept-text").textContent = say(claimed ? "key-new" : "key-kept", name);
  }
  document.getElementById("key-show").addEventListener("click", () => {
    const text = document.getElementById("key-text");
    text.textContent = keys()[keptName()] ?? "";
    text.hidden = false;
  });
  document.getElementById("key-forget").addEventListener("click", () => {
    keepKey(keptName(), null);
    showKey();
  });
  // A key carried from another browser, kept for the name in the form.
  document.getElementById("key-use").addEventListener("click", () => {
    const input = document.getElementById("key-input");
    const key = input.value.trim().toLowerCase();
    const name = asKept(document.getElementById("send-name").value);
    if (name === "") {
      document.getElementById("send-name").reportValidity();
      return;
    }
    if (!/^[0-9a-f]{64}$/.test(key)) {
      input.setCustomValidity(say("key-bad"));
      input.reportValidity();
      return;
    }
    input.setCustomValidity("");
    input.value = "";
    keepKey(name, key);
    showKey();
  });
  showKey();

  document.getElementById("send-form").addEventListener("submit", send);
  document.getElementById("send-name").addEventListener("input", checkName);
  load();
})();
