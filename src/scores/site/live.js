// The live page: the games being played now (GET /api/live/events, a stream of the whole
// list each time it changes), newest first. The browser's EventSource reconnects by itself
// when the connection drops. Names are put in as text, never as HTML.
"use strict";

(function () {
  const status = document.getElementById("live-status");
  const table = document.getElementById("live-games");
  const tbody = table.querySelector("tbody");

  function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
  }

  function played(ms) {
    const s = Math.floor(ms / 1000);
    const two = (n) => String(n).padStart(2, "0");
    return Math.floor(s / 60) + ":" + two(s % 60);
  }

  function show(list) {
    tbody.replaceChildren();
    for (const g of list.games) {
      const row = document.createElement("tr");
      row.dataset.id = String(g.id);
      cell(row, g.name, "name");
      cell(row, String(g.score), "number");
      cell(row, String(g.stage), "number");
      cell(row, String(g.lives), "number");
      cell(row, played(g.length_ms), "number");
      cell(row, String(g.watchers), "number");
      cell(row, g.live_mark ? "live" : "not live: " + g.broke);
      tbody.appendChild(row);
    }
    table.hidden = list.games.length === 0;
    status.textContent = list.games.length === 0 ? "Nobody is playing now." :
      list.games.length === 1 ? "1 game being played." : list.games.length + " games being played.";
  }

  const events = new EventSource("/api/live/events");
  events.addEventListener("list", (e) => show(JSON.parse(e.data)));
  events.onerror = () => { status.textContent = "Connection lost: reconnecting…"; };
})();
