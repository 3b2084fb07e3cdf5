// What the user gives the PC: keys by their place on the keyboard, and on
// the picture a tap or a click as the space bar. The page's own keys (full
// screen, Tab) and a key typed on a control stay the page's; the browser's
// own shortcuts keep working.
"use strict";

// page: { running(), prompting(), begin(event), toggleFullScreen(), deviceChanged() }
function VorlaxInput(page) {
  const $ = (id) => document.getElementById(id);
  const screen = $("screen"), overlay = $("overlay");
  const keys = [];      // [kind, code]: 1 down, 2 down again, 3 up, 4 all let go
  const held = new Set();       // keys the show saw go down
  const swallowed = new Set();  // keys whose press the show never saw: their release is not its either
  let breakKey = "";            // the last break passed on: its name for the end status

  // --- the device: touch, keys or both, for words that suit it -------------------
  const coarse = window.matchMedia("(pointer: coarse)").matches;
  const fine = window.matchMedia("(any-pointer: fine)").matches;
  const device = { touch: coarse || navigator.maxTouchPoints > 0, keys: !coarse || fine };
  function seen(what) {
    if (device[what]) return;
    device[what] = true;
    page.deviceChanged();
  }

  // --- the start prompt --------------------------------------------------------------
  // A browser lets sound start on a mouse button's press, but on a finger's lift.
  overlay.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "mouse") page.begin(event);
    else seen("touch");
  });
  overlay.addEventListener("pointerup", (event) => {
    if (event.pointerType !== "mouse") page.begin(event);
  });
  // The button's own activation, for assistive technology.
  overlay.addEventListener("click", (event) => page.begin(event));

  // --- a tap or a click on the picture: the space bar ------------------------------
  // A tap is a finger that lifts soon and near where it came down, with no
  // other finger on the picture meanwhile; a swipe, a scroll, a pinch or a
  // long press is the browser's or nothing. So the key can only go down when
  // the finger lifts, and it comes up at once: the show waits for a keystroke
  // and never asks how long a key was held.
  const TapSlop = 10;      // CSS pixels: a fingertip wobbles a few as it presses
  const TapLongest = 500;  // ms: longer is a long press, as phones take it
  const down = new Set();  // pointers down on the picture
  let tap = null;          // { id, x, y, at, spoilt }
  screen.addEventListener("pointerdown", (event) => {
    if (overlay.contains(event.target) || (event.pointerType === "mouse" && event.button !== 0)) return;
    if (event.pointerType !== "mouse") seen("touch");
    down.add(event.pointerId);
    if (tap || down.size > 1) {
      if (tap) tap.spoilt = true;
      return;
    }
    tap = { id: event.pointerId, x: event.clientX, y: event.clientY, at: event.timeStamp, spoilt: false };
  });
  screen.addEventListener("pointermove", (event) => {
    if (tap && event.pointerId === tap.id && Math.hypot(event.clientX - tap.x, event.clientY - tap.y) > TapSlop)
      tap.spoilt = true;
  });
  const lifted = (event) => {
    if (!down.delete(event.pointerId)) return;
    if (tap && event.pointerId === tap.id) {
      const still = Math.hypot(event.clientX - tap.x, event.clientY - tap.y) <= TapSlop;
      if (event.type === "pointerup" && !tap.spoilt && still && event.timeStamp - tap.at <= TapLongest &&
          page.running()) {
        keys.push([1, "Space"], [3, "Space"]);
      }
      tap.spoilt = true;
    }
    if (down.size === 0) tap = null;
  };
  // On the window: a mouse may be let go off the picture.
  window.addEventListener("pointerup", lifted);
  window.addEventListener("pointercancel", lifted);

  // --- the keyboard ----------------------------------------------------------------
  function isFullScreenKey(event) {
    if (event.code === "F11" && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey) return true;
    return (event.code === "Enter" || event.code === "NumpadEnter") && event.altKey &&
           !event.ctrlKey && !event.metaKey && !event.shiftKey;
  }

  // Keys the show takes whole. Everything else still reaches the PC, but the
  // browser's own shortcuts (Ctrl+T, Alt+Left, F5, F12, ...) keep working.
  function showOwns(event) {
    if (event.metaKey) return false;
    if (/^F\d+$/.test(event.code)) return false;
    if (event.ctrlKey) return event.code === "KeyC" || event.code === "Pause" || event.code === "ScrollLock" ||
                              event.key === "Control";
    if (event.altKey) return event.key === "Alt";
    return true;
  }

  // A key typed on one of the page's controls is the control's, not the PC's.
  function onControl(event) {
    return event.target instanceof Element && event.target !== overlay &&
           event.target.closest("button, input, select, textarea, a[href]") !== null;
  }

  window.addEventListener("keydown", (event) => {
    seen("keys");
    if (isFullScreenKey(event)) {
      // The page's own key, at any time: the PC sees neither its press nor its release.
      event.preventDefault();
      if (!event.repeat) page.toggleFullScreen();
      swallowed.add(event.code);
      return;
    }
    // Tab moves between the page's controls, never to the PC.
    if (event.code === "Tab" || onControl(event)) return;
    if (!page.running()) {
      if (page.prompting()) {
        swallowed.add(event.code);
        page.begin(event);
      }
      return;
    }
    if (swallowed.has(event.code)) {
      event.preventDefault();
      return;
    }
    if (event.ctrlKey && event.code === "KeyC") breakKey = "Ctrl-C";
    if (event.ctrlKey && (event.code === "Pause" || event.code === "ScrollLock")) breakKey = "Ctrl-Break";
    keys.push([event.repeat ? 2 : 1, event.code]);
    held.add(event.code);
    if (showOwns(event)) event.preventDefault();
  });
  window.addEventListener("keyup", (event) => {
    if (swallowed.delete(event.code)) return;
    if (held.delete(event.code) && page.running()) keys.push([3, event.code]);
  });
  window.addEventListener("blur", () => {
    swallowed.clear();
    held.clear();
    if (page.running()) keys.push([4, ""]);
  });

  // A control used with the mouse or a finger gives the keys back to the PC.
  $("bar").addEventListener("pointerup", (event) => {
    const control = event.target instanceof Element && event.target.closest("button, input");
    if (control) setTimeout(() => control.blur(), 0);
  });

  return {
    device,

    // The next event for the machine, its code into `pointer`: 0 when none.
    next(pointer, size) {
      const event = keys.shift();
      if (!event) return 0;
      stringToUTF8(event[1], pointer, size);
      return event[0];
    },

    // The program's end: what it had not taken goes.
    clear() {
      keys.length = 0;
      held.clear();
    },

    // The break that ended the program, and a new run with none.
    breakKey: () => breakKey,
    forgetBreak() {
      breakKey = "";
    },
  };
}
