// The score table page: the best 100 (of one seed's games with ?seed=S, of the games played
// live with ?live=1, each such game marked), today's challenge,
// a "watch" link for each game that opens it in the browser edition, and a form that sends a
// recording file with a name. Everything that comes from the API or the player is put in as
// text, never as HTML. Its words come from words.js, in the browser's language.
"use strict";

(function () {
  const { say, sayDetails } = window.quorvaxScores;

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
