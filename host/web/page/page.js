// The page around the machine: the canvas and the lights strip, the start
// prompt, the keyboard, full screen, Web Audio, and the end of the program.
// The machine (vorlax.js) calls in here through VorlaxPage.
"use strict";

// What the page has done, for a look from outside (the browser test reads it).
const vorlax = {
  readyMs: null,       // the machine loaded and its screen up
  startedMs: null,     // the gesture that started it
  firstFrameMs: null,  // the first frame of the running program on the canvas
  frames: 0,           // frames drawn on the canvas
  exitCode: null,
  digests: {},         // with ?digest=1: frame number -> SHA-256 of its RGB pixels
  sound: { posted: 0, taken: 0, underruns: 0, sumSquares: 0, peak: 0 },
};
window.vorlax = vorlax;

const VorlaxPage = (() => {
  const stage = document.getElementById("stage");
  const screen = document.getElementById("screen");
  const canvas = document.getElementById("picture");
  const lights = document.getElementById("lights");
  const overlay = document.getElementById("overlay");
  const status = document.getElementById("status");
  const again = document.getElementById("again");
  const fullscreenButton = document.getElementById("fullscreen");
  const context2d = canvas.getContext("2d", { alpha: false });
  const lightsContext = lights.getContext("2d", { alpha: false });

  let start = -1;  // the start prompt's answer: -1 waiting, 0 silent, 1 with sound
  let running = false;
  let runAgain = false;
  let audio = null;  // { context, node, report }
  const keys = [];   // [kind, code]: 1 down, 2 down again, 3 up, 4 all let go
  const swallowed = new Set();  // keys whose press the show never saw: their release is not its either
  let pendingDigests = Promise.resolve();

  // --- sound ---------------------------------------------------------------
  async function startSound() {
    let context = null;
    try {
      // The machine's sample rate, put in by the build from platform/sound.h.
      context = new AudioContext({ sampleRate: @VORLAX_SAMPLE_RATE@, latencyHint: "interactive" });
      await context.audioWorklet.addModule("sound.js");
      const node = new AudioWorkletNode(context, "vorlax-sound", { outputChannelCount: [1] });
      node.connect(context.destination);
      audio = { context, node, report: { frame: context.currentTime * context.sampleRate, taken: 0 } };
      node.port.onmessage = (event) => {
        audio.report = event.data;
        Object.assign(vorlax.sound, { taken: event.data.taken, underruns: event.data.underruns,
                                      sumSquares: event.data.sumSquares, peak: event.data.peak });
      };
      await context.resume();
      if (context.state !== "running") throw new Error("the audio context did not start");
      vorlax.sound.baseLatencyMs = context.baseLatency * 1000;
      vorlax.sound.outputLatencyMs = (context.outputLatency || 0) * 1000;
      return true;
    } catch (error) {
      console.warn("vorlax: no sound (" + error + "); running without the FM driver");
      if (context) context.close();
      audio = null;
      return false;
    }
  }

  // --- the start prompt ------------------------------------------------------
  function begin(event) {
    if (start >= 0 || overlay.hidden) return;
    if (event.type === "keydown") swallowed.add(event.code);
    event.preventDefault();
    overlay.textContent = "Starting\u2026";
    vorlax.startedMs = performance.now();
    startSound().then((sound) => {
      overlay.hidden = true;
      running = true;
      start = sound ? 1 : 0;
    });
  }
  overlay.addEventListener("pointerdown", begin);

  // --- the keyboard ----------------------------------------------------------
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

  window.addEventListener("keydown", (event) => {
    if (isFullScreenKey(event)) {
      // The page's own key, at any time: the PC sees neither its press nor its release.
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
      swallowed.add(event.code);
      return;
    }
    if (!running) {
      if (!overlay.hidden) begin(event);
      return;
    }
    if (swallowed.has(event.code)) {
      event.preventDefault();
      return;
    }
    keys.push([event.repeat ? 2 : 1, event.code]);
    if (showOwns(event)) event.preventDefault();
  });
  window.addEventListener("keyup", (event) => {
    if (swallowed.delete(event.code)) return;
    if (running) keys.push([3, event.code]);
  });
  window.addEventListener("blur", () => {
    swallowed.clear();
    if (running) keys.push([4, ""]);
  });

  // --- full screen -----------------------------------------------------------
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      // The whole page, so that the bar with the exit status stays in reach.
      document.documentElement.requestFullscreen().catch((error) => console.warn("vorlax: no full screen (" + error + ")"));
    }
  }
  fullscreenButton.addEventListener("click", () => {
    fullscreenButton.blur();
    toggleFullScreen();
  });
  if (!document.fullscreenEnabled) fullscreenButton.hidden = true;

  // --- the end and another run ------------------------------------------------
  again.addEventListener("click", () => {
    again.blur();
    again.hidden = true;
    status.textContent = "";
    runAgain = true;
  });

  return {
    nextAnimationFrame() {
      return new Promise((resolve) => requestAnimationFrame(resolve));
    },

    startAnswer() {
      if (runAgain) {
        // Another run after the first: the page has had its gesture.
        runAgain = false;
        running = true;
        start = audio ? 1 : 0;
        return start;
      }
      if (vorlax.readyMs === null) {
        vorlax.readyMs = performance.now();
        overlay.textContent = "Click or press a key to start";
        overlay.hidden = false;
      }
      return start;
    },

    // The picture's room in device pixels: the stage, less the strip (a
    // twentieth of the picture's height) beneath it.
    pictureRoom() {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.floor(stage.clientWidth * ratio);
      const height = Math.floor(stage.clientHeight * ratio);
      return [width, Math.floor(height * 20 / 21)];
    },

    setPictureSize(width, height) {
      const ratio = window.devicePixelRatio || 1;
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = width / ratio + "px";
      canvas.style.height = height / ratio + "px";
      lights.width = width;
      lights.height = Math.floor(height / 20);
      lights.style.width = width / ratio + "px";
      lights.style.height = lights.height / ratio + "px";
      screen.style.width = width / ratio + "px";
    },

    showRows(heap, pointer, width, height, top, rows) {
      const pixels = new Uint8ClampedArray(heap.buffer, pointer, width * height * 4);
      context2d.putImageData(new ImageData(pixels, width, height), 0, 0, 0, top, width, rows);
      ++vorlax.frames;
      if (running && vorlax.firstFrameMs === null) vorlax.firstFrameMs = performance.now();
    },

    showStrip(heap, pointer, width, height) {
      lightsContext.putImageData(new ImageData(new Uint8ClampedArray(heap.buffer, pointer, width * height * 4),
                                               width, height), 0, 0);
    },

    nextKeyEvent(pointer, size) {
      const event = keys.shift();
      if (!event) return 0;
      stringToUTF8(event[1], pointer, size);
      return event[0];
    },

    queueSound(heap, pointer, count) {
      if (!audio) return;
      audio.node.port.postMessage(heap.slice(pointer >> 1, (pointer >> 1) + count));
      vorlax.sound.posted += count;
    },

    // The samples posted and not yet played: as the audio thread last told,
    // less what its clock has played since.
    queuedSamples() {
      if (!audio) return 0;
      const report = audio.report;
      const since = Math.max(0, audio.context.currentTime * audio.context.sampleRate - report.frame);
      return Math.max(0, vorlax.sound.posted - report.taken - since);
    },

    frameTaken(frame, heap, pointer, bytes) {
      const pixels = heap.slice(pointer, pointer + bytes);
      pendingDigests = pendingDigests.then(() => crypto.subtle.digest("SHA-256", pixels)).then((digest) => {
        vorlax.digests[frame] = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
      });
    },

    failed(what) {
      overlay.textContent = "vorlax: cannot run in this browser: " + what;
      overlay.hidden = false;
    },

    programEnded(code) {
      running = false;
      keys.length = 0;
      vorlax.exitCode = code;
      status.textContent = "The program ended with exit status " + code + ".";
      again.hidden = false;
    },

    runAgainAsked() {
      if (!runAgain) return 0;
      vorlax.exitCode = null;
      vorlax.firstFrameMs = null;
      vorlax.digests = {};
      return 1;
    },
  };
})();

var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onAbort: (what) => VorlaxPage.failed(what),
};
