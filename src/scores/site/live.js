// The live page: the games being played now (GET /api/live/events, a stream of the whole
// list each time it changes), newest first, each with a link that watches it (/play/#live=ID). The browser's EventSource reconnects by itself
// when the connection drops; a stream the server refused (too many open) is opened again a
// while later. Each game keeps its row from one list to the next, so that a reason opened
// behind "details" stays open while the game goes on. Names are put in as text, never as
// HTML; the words come from words.js, in the browser's language.
"use strict";

(function () {
  const { say, sayDetails } = window.quorvaxScores;
  const status = document.getElementById("live-status");
  const table = document.getElementById("live-games");
  const tbody = table.querySelector("tbody");
  const again_ms = 10000;  // the server's Retry-After for a full house
  const rows = new Map();  // game id -> its row

  function played(ms) {
    const s = Math.floor(ms / 1000);
    const two = (n) => String(n).padStart(2, "0");
    return Math.floor(s / 60) + ":" + two(s % 60);
  }

  // The rule a game broke, in a sentence; the server's own account behind "details".
  function lost(g) {
    const known = ["seed", "ahead", "late"].includes(g.broke);
    return [say(known ? "broke-" + g.broke : "broke-other"),
            g.broke_why ? `${g.broke}: ${g.broke_why}` : g.broke || ""];
  }

  function rowOf(g) {
    let row = rows.get(g.id);
    if (!row) {
      row = document.createElement("tr");
      row.dataset.id = String(g.id);
      for (const className of ["name", "number", "number", "number", "number", "number", "live", ""]) {
        const td = document.createElement("td");
        td.className = className;
        row.appendChild(td);
      }
      // The game in the browser edition, which plays it up to now and follows it.
      const watch = document.createElement("a");
      watch.className = "watch";
      watch.textContent = say("watch");
      watch.href = "/play/#live=" + encodeURIComponent(String(g.id));
      row.cells[7].appendChild(watch);
      rows.set(g.id, row);
    }
    const texts = [g.name, String(g.score), String(g.stage), String(g.lives), played(g.length_ms),
                   String(g.watchers)];
    texts.forEach((text, i) => {
      if (row.cells[i].textContent !== text) row.cells[i].textContent = text;
    });
    // The mark's cell is written again only when the mark changes.
    const mark = g.live_mark ? [say("live-mark"), ""] : lost(g);
    const key = JSON.stringify(mark);
    if (row.dataset.mark !== key) {
      row.dataset.mark = key;
      sayDetails(row.cells[6], ...mark);
    }
    return row;
  }

  function show(list) {
    const wanted = list.games.map(rowOf);
    const ids = new Set(list.games.map((g) => g.id));
    for (const [id, row] of rows) {
      if (!ids.has(id)) {
        row.remove();
        rows.delete(id);
      }
    }
    // Moved only when the order changed: a row taken out loses its focus.
    if (wanted.some((row, i) => tbody.rows[i] !== row)) tbody.append(...wanted);
    table.hidden = wanted.length === 0;
    sayDetails(status, wanted.length === 0 ? say("live-none") : say("live-count", wanted.length));
  }

  function follow() {
    const events = new EventSource("/api/live/events");
    events.addEventListener("list", (e) => show(JSON.parse(e.data)));
    events.onerror = () => {
      if (events.readyState === EventSource.CLOSED) {
        // Refused (503) or not a stream at all: EventSource gives up; this page does not.
        sayDetails(status, say("list-refused"));
        setTimeout(follow, again_ms);
      } else {
        sayDetails(status, say("reconnecting"));
      }
    };
  }

  follow();
})();
