// The page around the game: it wakes the core's pump, paints the field, places the canvas,
// and turns keys, menu choices and touch buttons into the same input the window gives.
"use strict";

const quorvaxShell = (() => {
  const W = 420, H = 349;
  const canvas = document.getElementById("field");
  const ctx = canvas.getContext("2d", { alpha: false });
  const image = ctx.createImageData(W, H);
  const menubar = document.getElementById("menubar");
  const gameTitle = document.getElementById("menu-game");
  const gameItems = document.getElementById("menu-game-items");
  const helpTitle = document.getElementById("menu-help");
  const itemStart = document.getElementById("item-start");
  const itemEnd = document.getElementById("item-end");
  const endedBar = document.getElementById("ended");
  const again = document.getElementById("again");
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

  function start() {
    const seed = new Uint32Array(2);
    crypto.getRandomValues(seed);
    painted = false;
    arm(M._qv_start(seed[0], seed[1], now()));
  }

  // After every event: paint when the field changed, grey the menu item, show the end.
  function sync() {
    if (M._qv_frame_changed()) {
      const ptr = M._qv_frame_rgba();
      image.data.set(M.HEAPU8.subarray(ptr, ptr + W * H * 4));
      ctx.putImageData(image, 0, 0);
      if (!painted) {
        painted = true;
        performance.mark("quorvax-first-frame");
      }
    }
    itemStart.disabled = !M._qv_start_enabled();
    const ended = M._qv_ended() === 1;
    if (ended === endedBar.hidden) {
      // The bar takes its room above the field: the field is placed again under it.
      endedBar.hidden = !ended;
      fit();
      if (ended) again.focus({ preventScroll: true });
    }
  }

  // A hidden tab gets no timers worth the name: the pump sleeps, and on return the game goes
  // on from where it stopped (the first step moves at most 250 ms).
  let hiddenCount = 0;
  document.addEventListener("visibilitychange", () => {
    // Fingers on the touch buttons count as lifted: a hidden tab types nothing.
    if (document.hidden) for (const release of touchReleases) release();
    if (!M) return;
    if (document.hidden) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      M._qv_pause(now());
      hiddenCount++;
    } else {
      wake();
    }
  });

  function typeUnits(text) {
    if (!M) return;
    for (let i = 0; i < text.length; i++) arm(M._qv_key(text.charCodeAt(i), now()));
  }

  // --- Keys: the text of a key press, one UTF-16 unit at a time, repeats included. ---
  const namedKeys = { Enter: "\r", Tab: "\t", Backspace: "\b", Escape: "\x1b" };
  const scrollKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp",
                              "PageDown", "Home", "End", " "]);

  function keyText(e) {
    // Ctrl and the command key make browser shortcuts; Ctrl with Alt is AltGr, which types.
    if (e.isComposing || (e.ctrlKey && !e.altKey) || e.metaKey) return "";
    if (e.key in namedKeys) return namedKeys[e.key];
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
    if (M && !M._qv_ended()) action();
  }

  gameTitle.addEventListener("click", () => (menuOpen() ? closeMenu(true) : openMenu(false)));
  // A title with no items: the game hears of it and nothing happens, as in the window.
  helpTitle.addEventListener("click", () => choose(() => arm(M._qv_menu_help(now()))));
  itemStart.addEventListener("click", () => choose(() => arm(M._qv_menu_start(now()))));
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

  // --- Touch: buttons that type the same characters; a held move button repeats. ---
  const repeatDelay = 500, repeatEvery = 33;  // a typical keyboard's auto-repeat
  function showTouch() {
    if (!touchBar.hidden) return;
    touchBar.hidden = false;
    fit();
  }
  if (matchMedia("(pointer: coarse)").matches && !matchMedia("(pointer: fine)").matches) {
    touchBar.hidden = false;
  }
  window.addEventListener("touchstart", showTouch, { passive: true });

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

  // --- Placing the field, in device pixels. Zooming keeps the window's device pixels and
  // grows the bars above and below the field, so the scale comes from the window alone: the
  // largest whole number of device pixels a field pixel it holds, at least 1 and at least the
  // whole part of the ratio (zoomed to 200 %, a field shown 1:1 doubles). Where the room
  // between the bars holds that, the field is crisp; where not, it fills the room exactly: a
  // bar grown by a zoom costs the field its own height, never a whole step. Below one device
  // pixel a field pixel it is smoothed, so nothing is lost between sampled pixels. ---
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const view = document.documentElement.getBoundingClientRect();
    const width = Math.round(view.width * dpr);
    const height = Math.round(view.height * dpr);
    const over = endedBar.hidden ? menubar : endedBar;
    const top = Math.min(height, Math.ceil(over.getBoundingClientRect().bottom * dpr - 0.01));
    const bottom = touchBar.hidden ? height
      : Math.max(top, Math.floor(touchBar.getBoundingClientRect().top * dpr + 0.01));
    const fits = Math.min(width / W, (bottom - top) / H);
    const whole = Math.max(1, Math.floor(Math.min(width / W, height / H)), Math.floor(dpr));
    const scale = Math.min(whole, fits);
    const crisp = scale === whole;
    const w = crisp ? W * scale : Math.floor(W * scale);
    const h = crisp ? H * scale : Math.floor(H * scale);
    const left = Math.floor((width - w) / 2);
    const y = top + Math.floor((bottom - top - h) / 2);
    // A transform, not CSS lengths: lengths are rounded to 1/64 of a CSS pixel before they
    // reach the screen, which at ratios like 1.1 or 0.9 blends the outermost device pixels.
    canvas.style.transform =
      `matrix(${w / W / dpr}, 0, 0, ${h / H / dpr}, ${left / dpr}, ${y / dpr})`;
    canvas.style.imageRendering = scale < 1 ? "auto" : "";
    canvas.dataset.scale = String(scale);
  }
  window.addEventListener("resize", fit);
  // A zoom or a move to another screen changes the ratio, not always the window's size. The
  // query is kept: one nothing refers to may be collected with its listener.
  let ratioQuery = null;
  (function watchRatio() {
    ratioQuery = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    ratioQuery.addEventListener("change", () => { fit(); watchRatio(); }, { once: true });
  })();
  fit();
  canvas.focus({ preventScroll: true });

  // --- Loading the core ---
  function boot() {
    if (typeof WebAssembly !== "object") { fail(); return; }
    createQuorvax().then((module) => {
      M = module;
      start();
      window.quorvax = Object.freeze({
        // The runner's dump of the current state, one line of JSON.
        state: () => M.UTF8ToString(M._qv_state()),
        // What the page fed the core so far, as a runner script that replays it.
        script: () => M.UTF8ToString(M._qv_script()),
        // How often the tab was hidden (for the tests).
        hiddenCount: () => hiddenCount,
      });
    }, fail);
  }

  function fail() { document.getElementById("failed").hidden = false; }

  return { boot, fail };
})();
