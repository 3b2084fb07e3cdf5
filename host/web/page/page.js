// The page around the machine: the canvas and the lights strip, the loading
// and start prompt, the keyboard and taps, full screen, Web Audio with its
// volume, the screen's text, and the end of the program in words.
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
  digestsLeftOut: 0,   // frames past the list's bound, not digested
  sound: { posted: 0, taken: 0, underruns: 0, sumSquares: 0, peak: 0 },
  player: null,        // the show's sound in Web Audio, as the PC made it
  output: null,        // the sound's last node before the speakers: the volume's gain
};
window.vorlax = vorlax;

const VorlaxPage = (() => {
  const $ = (id) => document.getElementById(id);
  const stage = $("stage"), screen = $("screen"), canvas = $("picture"), text = $("screen-text");
  const lights = $("lights"), overlay = $("overlay"), prompt = $("prompt"), progress = $("progress");
  const status = $("status"), again = $("again"), fullscreenButton = $("fullscreen");
  const mute = $("mute"), volume = $("volume"), volumeBox = $("volume-box");
  const soundNote = $("sound-note"), pressNote = $("press-note");
  const context2d = canvas.getContext("2d", { alpha: false });
  const lightsContext = lights.getContext("2d", { alpha: false });

  let ready = false;    // the machine is loaded and waits at the start prompt
  let start = -1;       // the start prompt's answer: -1 waiting, 0 silent, 1 with sound
  let starting = false;  // the answer on its way: the sound starting
  let running = false;
  let runAgain = false;
  let sized = false;    // the machine has laid the picture out
  let audio = null;     // { context, node, gain, report }
  const keys = [];      // [kind, code]: 1 down, 2 down again, 3 up, 4 all let go
  const held = new Set();       // keys the show saw go down
  const swallowed = new Set();  // keys whose press the show never saw: their release is not its either
  const taps = new Set();       // fingers on the picture, each the space bar held
  let breakKey = "";            // the last break the page passed on: its name for the end status
  const refused = { first: "", count: 0 };  // the entries of ?press= not taken: why the first was
  let digestsPending = 0, digestsTaken = 0;
  const MaxDigests = 50000;     // a quarter of an hour of show

  // --- how the user gives input: words that suit the device ------------------
  const coarse = window.matchMedia("(pointer: coarse)").matches;
  const inputs = { touch: coarse || navigator.maxTouchPoints > 0, keys: !coarse };
  function startWords() {
    if (inputs.touch && !inputs.keys) return "Tap to start";
    return inputs.touch ? "Tap, click or press a key to start" : "Click or press a key to start";
  }
  function endWords() {
    if (inputs.touch && !inputs.keys) return "A tap on the picture ends the scroller.";
    return inputs.touch ? "A key or a tap ends the scroller." : "A key ends the scroller.";
  }

  // --- the end in words, as the README's table of exit statuses has them -----
  const runTimeErrors = {
    2: "file not found", 3: "path not found", 4: "too many open files", 5: "access denied",
    100: "disk read error", 101: "disk write error", 150: "disk is write-protected", 151: "unknown unit",
    152: "drive not ready", 153: "unknown command", 154: "CRC error in data", 155: "bad drive request structure length",
    156: "disk seek error", 157: "unknown media type", 158: "sector not found", 159: "printer out of paper",
    160: "device write fault", 161: "device read fault", 162: "hardware failure", 203: "out of memory",
  };
  const musicErrors = {
    110: "the FM driver refused a reset", 200: "song file not found", 210: "no memory for the song",
    220: "not a CMF file", 44: "error 300, memory release refused", 144: "error 400, too many instruments",
    244: "error 500, play refused", 254: "error 510, stop refused",
  };
  function endInWords(code, key) {
    let words = "The program ended";
    if (code === 0) words = "The show ended normally";
    else if (code === 255) words = "Stopped by a keyboard break (" + (key || "Ctrl-C or Ctrl-Break") + ")";
    else if (code in runTimeErrors) words = "Stopped by a run-time error (" + runTimeErrors[code] + ")";
    else if (code in musicErrors) words = "Stopped by a music error (" + musicErrors[code] + ")";
    else if (code === 1) words = "The host failed";
    else if (code === 64) words = "The command line could not be used";
    return words + ", exit status " + code + ".";
  }

  function showNote(element, words) {
    element.textContent = words;
    element.hidden = !words;
  }

  // --- loading: the machine's code, with its progress on a slow link ---------
  // Fetched here rather than by vorlax.js, so that the page can say how far it
  // is: the build writes the code's size into the page, for a server that
  // sends it compressed without saying how large it is unpacked.
  function showLoading(loaded, total) {
    if (ready) return;
    if (total > 0) {
      const percent = Math.min(100, Math.floor(100 * loaded / total));
      progress.value = percent;
      prompt.textContent = "Loading the emulated PC\u2026 " + percent + " %";
    } else {
      progress.removeAttribute("value");
      prompt.textContent = "Loading the emulated PC\u2026 " + Math.round(loaded / 1024) + " KiB";
    }
    progress.hidden = false;
  }
  // The response, its bytes counted as they come, for the browser to compile as they come.
  const machineCode = fetch("vorlax.wasm").then((response) => {
    if (!response.ok) throw new Error("vorlax.wasm: " + response.status + " " + response.statusText);
    const built = Number(progress.dataset.bytes);
    const sent = response.headers.get("Content-Encoding") ? 0 : Number(response.headers.get("Content-Length"));
    const total = built > 0 ? built : sent;
    let loaded = 0;
    const counted = response.body.pipeThrough(new TransformStream({
      transform(chunk, controller) {
        loaded += chunk.length;
        showLoading(loaded, total);
        controller.enqueue(chunk);
      },
    }));
    return new Response(counted, { headers: { "Content-Type": "application/wasm" } });
  });

  // --- sound -------------------------------------------------------------------
  const settings = { volume: 80, muted: false };  // remembered across visits
  try {
    const saved = JSON.parse(localStorage.getItem("vorlax.sound") || "{}");
    if (Number.isFinite(saved.volume)) settings.volume = Math.min(100, Math.max(0, Math.round(saved.volume)));
    settings.muted = saved.muted === true;
  } catch (error) {
    // No storage (a private window, a blocked cookie jar): the defaults.
  }
  function applySettings() {
    volume.value = settings.volume;
    volume.setAttribute("aria-valuetext", settings.volume + " %");
    mute.setAttribute("aria-pressed", String(settings.muted));
    // The slider's half way is a quarter of the level, 12 dB down: nearer
    // to loudness as the ear hears it than a straight line.
    const level = settings.muted ? 0 : (settings.volume / 100) ** 2;
    if (audio) audio.gain.gain.setTargetAtTime(level, audio.context.currentTime, 0.01);
  }
  function settingsChanged() {
    try {
      localStorage.setItem("vorlax.sound", JSON.stringify(settings));
    } catch (error) {
      // Not remembered, still in force.
    }
    applySettings();
  }
  mute.addEventListener("click", () => {
    settings.muted = !settings.muted;
    settingsChanged();
  });
  volume.addEventListener("input", () => {
    settings.volume = Number(volume.value);
    settingsChanged();
  });

  function noSound(why) {
    showNote(soundNote, "No sound: " + why + ". The PC runs without its FM driver, silent; " +
                        "\u201cRun it again\u201d tries the sound once more.");
  }

  // A browser that will not start the sound may leave its promise unanswered.
  function resumed(context) {
    return Promise.race([context.resume(), new Promise((resolve) => setTimeout(resolve, 2000))]);
  }

  // With the user's gesture: an audio context, the player on its thread, the volume.
  async function startSound() {
    if (audio) {
      await resumed(audio.context).catch(() => {});
      if (audio.context.state === "running") return true;
      noSound("the browser has stopped the sound");
      return false;
    }
    let context = null;
    try {
      if (!window.AudioContext || !window.AudioWorkletNode) throw new Error("this browser has no Web Audio worklets");
      // The machine's sample rate, put in by the build from platform/sound.h.
      context = new AudioContext({ sampleRate: @VORLAX_SAMPLE_RATE@, latencyHint: "interactive" });
      await context.audioWorklet.addModule("sound.js");
      const node = new AudioWorkletNode(context, "vorlax-sound", { outputChannelCount: [1] });
      const gain = context.createGain();
      node.connect(gain).connect(context.destination);
      audio = { context, node, gain, report: { frame: context.currentTime * context.sampleRate, taken: 0 } };
      node.port.onmessage = (event) => {
        audio.report = event.data;
        Object.assign(vorlax.sound, { taken: event.data.taken, underruns: event.data.underruns,
                                      sumSquares: event.data.sumSquares, peak: event.data.peak });
      };
      gain.gain.value = 0;
      applySettings();
      await resumed(context);
      if (context.state !== "running") throw new Error("the browser did not let the sound start");
      vorlax.player = node;
      vorlax.output = gain;
      vorlax.sound.baseLatencyMs = context.baseLatency * 1000;
      vorlax.sound.outputLatencyMs = (context.outputLatency || 0) * 1000;
      showNote(soundNote, "");
      return true;
    } catch (error) {
      console.warn("vorlax: no sound (" + error + "); running without the FM driver");
      if (context) context.close().catch(() => {});
      audio = null;
      vorlax.player = vorlax.output = null;
      noSound(error && error.message ? error.message : String(error));
      return false;
    }
  }

  // --- the start prompt ----------------------------------------------------------
  function begin(event) {
    if (!ready || starting || start >= 0 || overlay.hidden) return;
    if (event.type === "keydown") swallowed.add(event.code);
    event.preventDefault();
    starting = true;
    prompt.textContent = "Starting\u2026";
    vorlax.startedMs = performance.now();
    startSound().then((sound) => {
      overlay.hidden = true;
      running = true;
      starting = false;
      start = sound ? 1 : 0;
    });
  }
  // A browser lets sound start on a mouse button's press, but on a finger's lift.
  overlay.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "mouse") begin(event);
    else inputs.touch = true;
  });
  overlay.addEventListener("pointerup", (event) => {
    if (event.pointerType !== "mouse") begin(event);
  });
  // The button's own activation, for assistive technology.
  overlay.addEventListener("click", begin);

  // --- taps: on a touch screen the picture is the space bar ---------------------
  screen.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "mouse" || !running || event.target === overlay) return;
    inputs.touch = true;
    keys.push([taps.size > 0 ? 2 : 1, "Space"]);
    taps.add(event.pointerId);
  });
  const tapEnded = (event) => {
    if (taps.delete(event.pointerId) && taps.size === 0 && running) keys.push([3, "Space"]);
  };
  screen.addEventListener("pointerup", tapEnded);
  screen.addEventListener("pointercancel", tapEnded);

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
    inputs.keys = true;
    if (isFullScreenKey(event)) {
      // The page's own key, at any time: the PC sees neither its press nor its release.
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
      swallowed.add(event.code);
      return;
    }
    // Tab moves between the page's controls, never to the PC.
    if (event.code === "Tab" || onControl(event)) return;
    if (!running) {
      if (!overlay.hidden) begin(event);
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
    if (held.delete(event.code) && running) keys.push([3, event.code]);
  });
  window.addEventListener("blur", () => {
    swallowed.clear();
    held.clear();
    if (running) keys.push([4, ""]);
  });

  // A control used with the mouse or a finger gives the keys back to the PC.
  document.getElementById("bar").addEventListener("pointerup", (event) => {
    const control = event.target instanceof Element && event.target.closest("button, input");
    if (control) setTimeout(() => control.blur(), 0);
  });

  // --- full screen ---------------------------------------------------------------
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else {
      // The whole page, so that the bar with the exit status stays in reach.
      document.documentElement.requestFullscreen().catch((error) => console.warn("vorlax: no full screen (" + error + ")"));
    }
  }
  fullscreenButton.addEventListener("click", toggleFullScreen);

  // --- the end and another run ------------------------------------------------------
  again.addEventListener("click", () => {
    again.hidden = true;
    status.textContent = "Starting\u2026";
    // This click is a gesture: the sound gets another chance.
    startSound().then((sound) => {
      status.textContent = "";
      start = sound ? 1 : 0;
      runAgain = true;
    });
  });

  // --- the picture's place ---------------------------------------------------------
  // Until the machine lays the picture out: a 4:3 box in the stage, for the loading prompt.
  function placeholder() {
    if (sized) return;
    const width = Math.max(1, Math.min(stage.clientWidth, stage.clientHeight * 20 / 21 * 4 / 3));
    canvas.style.width = lights.style.width = screen.style.width = width + "px";
    canvas.style.height = width * 3 / 4 + "px";
    lights.style.height = width * 3 / 80 + "px";
  }
  window.addEventListener("resize", placeholder);
  placeholder();

  // The text screen's characters laid over their cells of the picture.
  let advance = 0;  // a monospace character's width at a font size of 1px
  function layOutText(width, height) {
    if (!advance) {
      const probe = document.createElement("span");
      probe.textContent = "M".repeat(80);
      probe.style.fontSize = "100px";
      text.append(probe);
      advance = probe.getBoundingClientRect().width / 8000 || 0.6;
      probe.remove();
    }
    text.style.width = width + "px";
    text.style.height = height + "px";
    text.style.fontSize = width / 80 / advance + "px";
    text.style.lineHeight = height / 25 + "px";
  }

  if (!document.fullscreenEnabled) fullscreenButton.remove();
  else fullscreenButton.hidden = false;
  mute.hidden = volumeBox.hidden = false;
  applySettings();

  return {
    nextAnimationFrame() {
      return new Promise((resolve) => requestAnimationFrame(resolve));
    },

    // A message to itself: back after whatever the browser had waiting.
    yieldToBrowser() {
      return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
    },

    instantiate(imports, receive) {
      WebAssembly.instantiateStreaming(machineCode, imports)
        .then((result) => receive(result.instance, result.module))
        .catch((error) => VorlaxPage.failed("cannot load the PC: " + (error && error.message ? error.message : error)));
      return {};
    },

    startAnswer() {
      if (runAgain) {
        // Another run after the first: the page has had its gesture.
        runAgain = false;
        running = true;
        breakKey = "";
        return start;
      }
      if (!ready) {
        ready = true;
        vorlax.readyMs = performance.now();
        progress.hidden = true;
        prompt.textContent = startWords();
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
      sized = true;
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
      layOutText(width / ratio, height / ratio);
    },

    showRows(heap, pointer, width, height, top, rows) {
      const pixels = new Uint8ClampedArray(heap.buffer, pointer, width * height * 4);
      context2d.putImageData(new ImageData(pixels, width, height), 0, 0, 0, top, width, rows);
      ++vorlax.frames;
      if (running && vorlax.firstFrameMs === null) vorlax.firstFrameMs = performance.now();
    },

    showStrip(heap, pointer, width, height, flags) {
      lightsContext.putImageData(new ImageData(new Uint8ClampedArray(heap.buffer, pointer, width * height * 4),
                                               width, height), 0, 0);
      const state = (bit) => (flags & bit ? "on" : "off");
      lights.setAttribute("aria-label", "Keyboard lights: Num Lock " + state(0x20) + ", Caps Lock " + state(0x40) +
                                        ", Scroll Lock " + state(0x10));
    },

    showScreenText(words) {
      text.textContent = words;
    },

    keyAwaited(awaited) {
      if (running) status.textContent = awaited ? endWords() : "";
    },

    pressRefused(why) {
      if (refused.count++ === 0) refused.first = why.length > 160 ? why.slice(0, 160) + "\u2026" : why;
      showNote(pressNote, "Not taken from the address: " + refused.first +
                          (refused.count > 1 ? " (and " + (refused.count - 1) + " more)" : "") + ".");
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
      if (digestsTaken >= MaxDigests) {
        ++vorlax.digestsLeftOut;
        return;
      }
      ++digestsTaken;
      const pixels = heap.slice(pointer, pointer + bytes);
      ++digestsPending;
      crypto.subtle.digest("SHA-256", pixels).then((digest) => {
        vorlax.digests[frame] = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
      }).finally(() => --digestsPending);
    },

    digestsPending() {
      return digestsPending;
    },

    failed(what) {
      prompt.textContent = "The emulated PC cannot run in this browser: " + what;
      progress.hidden = true;
      overlay.hidden = false;
    },

    programEnded(code) {
      running = false;
      keys.length = 0;
      held.clear();
      taps.clear();
      vorlax.exitCode = code;
      status.textContent = endInWords(code, breakKey);
      again.hidden = false;
    },

    runAgainAsked() {
      if (!runAgain) return 0;
      vorlax.exitCode = null;
      vorlax.firstFrameMs = null;
      vorlax.digests = {};
      vorlax.digestsLeftOut = digestsTaken = 0;
      text.textContent = "";
      return 1;
    },

    endInWords,
  };
})();

var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onAbort: (what) => VorlaxPage.failed(what),
  instantiateWasm: (imports, receive) => VorlaxPage.instantiate(imports, receive),
};
