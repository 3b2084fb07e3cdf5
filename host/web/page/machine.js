// The page around the machine: the loading and start prompt, the canvas and
// the lights strip, the screen's text, and the end of the program in words.
// The machine (vorlax.js) calls in here through VorlaxPage; the sound, the
// input and what is shown around the picture are in their own parts.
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
  // What was played, and how: "worklet" or "script processor".
  sound: { posted: 0, taken: 0, underruns: 0, sumSquares: 0, peak: 0, path: null },
  player: null,        // the show's sound in Web Audio, as the PC made it
  output: null,        // the sound's last node before the speakers: the volume's gain
  wakeLock: null,      // "held", "released", "refused" or "none" (no such thing in this browser)
  unpaced: null,       // with ?pace=none, once the show is over: [seconds of show, seconds of wall time]
};
window.vorlax = vorlax;

const VorlaxPage = (() => {
  const $ = (id) => document.getElementById(id);
  const stage = $("stage"), screen = $("screen"), canvas = $("picture"), text = $("screen-text");
  const lights = $("lights"), overlay = $("overlay"), prompt = $("prompt"), progress = $("progress");
  const status = $("status"), again = $("again"), pressNote = $("press-note");
  // The picture's canvas drawn apart from the document where the browser can:
  // its frames then reach the screen without a pass over the page's layout,
  // paint and compositing each time, and the machine keeps its own time by
  // timers rather than by animation frames. Not in WebKit: WebKitGTK's web
  // process (2.50) crashes in its compositor within a minute of drawing so.
  const webKit = /AppleWebKit/.test(navigator.userAgent) && !/Chrome\/|Chromium\//.test(navigator.userAgent);
  const offscreen = !webKit && typeof canvas.transferControlToOffscreen === "function" &&
                    typeof OffscreenCanvasRenderingContext2D === "function" ? canvas.transferControlToOffscreen() : null;
  const context2d = (offscreen || canvas).getContext("2d", { alpha: false });
  const lightsContext = lights.getContext("2d", { alpha: false });

  let ready = false;    // the machine is loaded and waits at the start prompt
  let start = -1;       // the start prompt's answer: -1 waiting, 0 silent, 1 with sound
  let starting = false;  // the answer on its way: the sound starting
  let running = false;
  let runAgain = false;
  let sized = false;    // the machine has laid the picture out
  let message = "";     // the scroller's message, from the machine
  let awaiting = false;  // the show waits for a key: the scroller runs
  const refused = { first: "", count: 0 };  // the entries of ?press= not taken: why the first was
  let digestsPending = 0, digestsTaken = 0;
  let digestsWaiter = null;     // { most, resolve }: the machine waits for the digests to catch up
  let momentWaiter = null;      // the machine's wait for a moment, to end early when the page has news
  function news() {
    if (momentWaiter) momentWaiter();
  }
  window.addEventListener("resize", news);
  const MaxDigests = 50000;     // a quarter of an hour of show

  function showNote(element, words) {
    element.textContent = words;
    element.hidden = !words;
    if (words) display.showControls();
  }

  const sound = VorlaxAudio(vorlax.sound, showNote);
  const input = VorlaxInput({
    running: () => running,
    prompting: () => ready && !starting && start < 0 && !overlay.hidden,
    begin,
    toggleFullScreen: () => display.toggleFullScreen(),
    deviceChanged() {
      display.sayHow();
      if (ready && start < 0 && !starting) prompt.textContent = display.words.start();
      if (running && awaiting) status.textContent = display.words.end();
    },
  });
  const display = VorlaxDisplay(input.device, vorlax);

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

  // --- the start prompt, and the show's run ---------------------------------------
  // The picture is a tab stop once the prompt over it has gone, never both.
  function showPrompt(words) {
    prompt.textContent = words;
    overlay.hidden = false;
    canvas.tabIndex = -1;
  }
  // The prompt answered, by a key, a click or a tap on it: the picture has the keys, for the PC,
  // without a ring around the show until Tab asks for one.
  function hidePrompt() {
    overlay.hidden = true;
    canvas.tabIndex = 0;
    canvas.focus({ preventScroll: true, focusVisible: false });
  }
  function runs(played) {
    start = played ? 1 : 0;
    news();
    const nodes = sound.nodes();
    vorlax.player = nodes.player;
    vorlax.output = nodes.output;
  }
  function begin(event) {
    if (!ready || starting || start >= 0 || overlay.hidden) return;
    event.preventDefault();
    starting = true;
    prompt.textContent = "Starting\u2026";
    vorlax.startedMs = performance.now();
    display.keepAwake(true);
    sound.start().then((played) => {
      hidePrompt();
      running = true;
      starting = false;
      runs(played);
    });
  }
  again.addEventListener("click", () => {
    again.hidden = true;
    status.textContent = "Starting\u2026";
    display.keepAwake(true);
    // This click is a gesture: the sound gets another chance.
    sound.start().then((played) => {
      status.textContent = "";
      runAgain = true;
      runs(played);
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

  return {
    nextAnimationFrame() {
      return new Promise((resolve) => requestAnimationFrame(resolve));
    },

    // The running show's wait for its next retrace. A hidden page's timers
    // are slowed to a crawl, its animation frames held: the machine waits
    // for the page to be shown again.
    nextMoment(ms) {
      if (!offscreen || document.hidden) return VorlaxPage.nextAnimationFrame();
      return VorlaxPage.nextNews(ms);
    },

    // A wait where nothing moves but at its end (the start prompt, a
    // cursor's blink): a timer in every engine, ended early by news.
    nextNews(ms) {
      if (document.hidden) return VorlaxPage.nextAnimationFrame();
      return new Promise((resolve) => {
        const done = () => {
          clearTimeout(timer);
          momentWaiter = null;
          resolve();
        };
        const timer = setTimeout(done, Math.max(0, Math.ceil(ms)));
        momentWaiter = done;
      });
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
        input.forgetBreak();
        return start;
      }
      if (!ready) {
        ready = true;
        vorlax.readyMs = performance.now();
        progress.hidden = true;
        showPrompt(display.words.start());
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
      (offscreen || canvas).width = width;
      (offscreen || canvas).height = height;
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

    // The scroller's message as the machine has it compiled in.
    setScrollMessage(words) {
      message = words.trim();
    },

    // While the show waits for a key the scroller runs: its message is the picture's description.
    keyAwaited(awaited) {
      awaiting = awaited;
      if (!running) return;
      status.textContent = awaited ? display.words.end() : "";
      display.describe(awaited && message ? "Scrolling across the picture: " + message : "");
    },

    pressRefused(why) {
      if (refused.count++ === 0) refused.first = why.length > 160 ? why.slice(0, 160) + "\u2026" : why;
      showNote(pressNote, "Not taken from the address: " + refused.first +
                          (refused.count > 1 ? " (and " + (refused.count - 1) + " more)" : "") + ".");
    },

    nextKeyEvent: (pointer, size) => input.next(pointer, size),
    queueSound: (heap, pointer, count) => sound.queue(heap, pointer, count),
    queuedSamples: () => sound.queued(),

    frameTaken(frame, heap, pointer, bytes) {
      if (digestsTaken >= MaxDigests) {
        ++vorlax.digestsLeftOut;
        return;
      }
      ++digestsTaken;
      ++digestsPending;
      // The digest takes its own copy of the bytes before it returns: the machine's memory may change on.
      crypto.subtle.digest("SHA-256", heap.subarray(pointer, pointer + bytes)).then((digest) => {
        vorlax.digests[frame] = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
      }).finally(() => {
        --digestsPending;
        if (digestsWaiter && digestsPending < digestsWaiter.most) digestsWaiter.resolve();
      });
    },

    digestsBelow(most) {
      if (digestsPending < most) return Promise.resolve();
      return new Promise((resolve) => {
        digestsWaiter = { most, resolve: () => { digestsWaiter = null; resolve(); } };
      });
    },

    failed(what) {
      progress.hidden = true;
      showPrompt("The emulated PC cannot run in this browser: " + what);
    },

    programEnded(code) {
      running = awaiting = false;
      sound.rest();
      input.clear();
      display.keepAwake(false);
      display.describe("");
      vorlax.exitCode = code;
      status.textContent = endInWords(code, input.breakKey());
      again.hidden = false;
      display.showControls();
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
  print: (text) => {
    const speed = /^show-seconds ([\d.]+) wall-seconds ([\d.]+)$/.exec(text);
    if (speed) vorlax.unpaced = [Number(speed[1]), Number(speed[2])];
    console.log(text);
  },
  printErr: (text) => console.warn(text),
  onAbort: (what) => VorlaxPage.failed(what),
  instantiateWasm: (imports, receive) => VorlaxPage.instantiate(imports, receive),
};
