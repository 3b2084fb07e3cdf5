// What the page shows around the machine: words that suit the device, full
// screen as the picture alone with the controls coming and going over it,
// the picture's description, and the screen kept awake while the show runs.
"use strict";

function VorlaxDisplay(device, figures) {
  const $ = (id) => document.getElementById(id);
  const fullscreenButton = $("fullscreen"), endsWords = $("ends-words"), keyWords = $("key-words");
  const pictureWords = $("picture-words");

  // --- words for the device ------------------------------------------------------
  const touchOnly = () => device.touch && !device.keys;
  const words = {
    start() {
      if (touchOnly()) return "Tap to start";
      return device.touch ? "Tap, click or press a key to start" : "Click or press a key to start";
    },
    end() {
      if (touchOnly()) return "A tap on the picture ends the scroller.";
      return device.touch ? "A key, a click or a tap ends the scroller." : "A key or a click ends the scroller.";
    },
  };
  // The keys' instructions only where there is a keyboard.
  function sayHow() {
    const how = touchOnly() ? "A tap on the picture" : device.touch ? "A key, a click or a tap on the picture"
                                                                    : "A key or a click on the picture";
    endsWords.textContent = how + " ends the scroller and brings up the credits.";
    keyWords.hidden = touchOnly();
  }
  sayHow();

  // --- full screen: the picture, and the controls over it for a while --------------
  const ControlsStay = 2000;  // ms after the last movement or touch
  let away = 0;
  function showControls() {
    if (!document.fullscreenElement && !away) return;
    document.body.classList.remove("controls-away");
    clearTimeout(away);
    away = document.fullscreenElement ? setTimeout(() => document.body.classList.add("controls-away"), ControlsStay) : 0;
  }
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      // The whole page, so that the controls and the exit status stay in reach.
      document.documentElement.requestFullscreen().catch((error) => console.warn("vorlax: no full screen (" + error + ")"));
    }
  }
  document.addEventListener("fullscreenchange", () => {
    fullscreenButton.textContent = document.fullscreenElement ? "Leave full screen" : "Full screen";
    showControls();
  });
  for (const type of ["pointermove", "pointerdown"]) document.addEventListener(type, showControls, { passive: true });
  fullscreenButton.addEventListener("click", toggleFullScreen);
  if (!document.fullscreenEnabled) fullscreenButton.remove();
  else fullscreenButton.hidden = false;

  // --- the screen kept awake while the show runs ------------------------------------
  // The browser lets go of the lock when the page is hidden; it is asked for
  // again when the page is shown while the show still runs.
  const wake = { wanted: false, lock: null, asking: false };
  figures.wakeLock = "wakeLock" in navigator ? "released" : "none";
  async function askWake() {
    if (!("wakeLock" in navigator) || wake.lock || wake.asking || document.visibilityState !== "visible") return;
    wake.asking = true;
    try {
      const lock = await navigator.wakeLock.request("screen");
      lock.addEventListener("release", () => {
        if (wake.lock === lock) wake.lock = null;
        figures.wakeLock = "released";
      });
      wake.lock = lock;
      figures.wakeLock = "held";
      if (!wake.wanted) letWakeGo();
    } catch (error) {
      figures.wakeLock = "refused";
    } finally {
      wake.asking = false;
    }
  }
  function letWakeGo() {
    if (wake.lock) wake.lock.release().catch(() => {});
    wake.lock = null;
  }
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && wake.wanted) askWake();
    else if (document.visibilityState !== "visible") letWakeGo();
  });

  return {
    words,
    sayHow,
    toggleFullScreen,
    showControls,

    // While the show runs, and not after.
    keepAwake(wanted) {
      wake.wanted = wanted;
      if (wanted) askWake();
      else letWakeGo();
    },

    // What the picture shows, in words for a screen reader: empty for none.
    describe(words) {
      if (pictureWords.textContent !== words) pictureWords.textContent = words;
    },
  };
}
