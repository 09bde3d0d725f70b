// One player's page, /players/NAME: their best game and its rank among the players of all
// time, this week's best and its rank, how many games they sent, and their games newest first,
// 20 a page (?offset=N), each with its live mark and a "watch" link. What comes from the API
// is put in as text, never as HTML; the words come from words.js.
"use strict";

(function () {
  const { say, sayDetails } = window.quorvaxScores;
  const pageSize = 20;
  const name = decodeURIComponent(window.location.pathname.slice("/players/".length));
  const params = new URLSearchParams(window.location.search);
  const offset = Math.max(0, Number.parseInt(params.get("offset") || "0", 10) || 0);

  function length(ms) {
    const s = Math.floor(ms / 1000);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const two = (n) => String(n).padStart(2, "0");
    return (h > 0 ? h + ":" + two(m) : String(m)) + ":" + two(s % 60);
  }

  function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function watchLink(id) {
    const a = document.createElement("a");
    a.textContent = say("watch");
    a.className = "watch";
    a.href = "/play/#watch=" + encodeURI("/api/games/" + id + "/recording");
    return a;
  }

  function standing(element, s) {
    element.textContent = s ? say("player-standing", s.score, s.rank) : say("player-none");
  }

  function page(to) {
    return window.location.pathname + (to > 0 ? "?offset=" + to : "");
  }

  async function load() {
    document.getElementById("player-name").textContent = name;
    document.title = say("player-title-of", name);
    const status = document.getElementById("status");
    try {
      const response = await fetch("/api/players/" + encodeURIComponent(name) +
                                   "?limit=" + pageSize + "&offset=" + offset);
      const body = await response.json();
      if (response.status === 404) {
        sayDetails(status, say("player-unknown"), body.error || "");
        return;
      }
      if (!response.ok) throw new Error(body.error || response.statusText);
      document.getElementById("player-name").textContent = body.name;
      document.title = say("player-title-of", body.name);
      standing(document.getElementById("best"), body.best);
      standing(document.getElementById("week-best"), body.week_best);
      document.getElementById("count").textContent = String(body.count);
      document.getElementById("week-resets").textContent =
        say("week-resets", body.week.from.slice(0, 10), body.week.resets.slice(0, 10));
      document.getElementById("summary").hidden = false;
      const tbody = document.querySelector("#games tbody");
      tbody.replaceChildren();
      for (const e of body.games) {
        const row = document.createElement("tr");
        row.dataset.id = String(e.id);
        cell(row, String(e.score), "number");
        cell(row, String(e.stage), "number");
        cell(row, length(e.length_ms), "number");
        cell(row, e.received.slice(0, 10));
        const mark = cell(row, e.live && e.live.mark ? say("live-mark") : "", "mark");
        if (e.live && e.live.mark) mark.title = say("live-mark-about");
        cell(row, "").appendChild(watchLink(e.id));
        tbody.appendChild(row);
      }
      document.getElementById("games").hidden = body.games.length === 0;
      status.textContent = body.games.length === 0 ? say("no-games") : "";
      const newer = document.getElementById("newer");
      const older = document.getElementById("older");
      newer.hidden = offset === 0;
      newer.href = page(Math.max(0, offset - pageSize));
      older.hidden = offset + body.games.length >= body.count;
      older.href = page(offset + pageSize);
    } catch (e) {
      sayDetails(status, say("load-failed"), e.message);
    } finally {
      document.querySelector("main").removeAttribute("aria-busy");
    }
  }

  load();
})();
