// The page around the machine: the loading and start prompt, the canvas and
// the lights strip, the screen's text, and the end of the program in words.
// The machine (vorlax.js) runs with pc.js, in a worker where the browser can
// give it the canvases, and tells the page what it shows in messages; the
// sound, the input and what is shown around the picture are in their own parts.
"use strict";

// What the page has done, for a look from outside (the browser test reads it).
const vorlax = {
  readyMs: null,       // the machine loaded and its screen up
  startedMs: null,     // the gesture that started it
  firstFrameMs: null,  // the first frame of the running program on the canvas
  exitCode: null,
  digests: {},         // with ?digest=1: frame number -> SHA-256 of its RGB pixels
  digestsLeftOut: 0,   // frames past the list's bound, not digested
  // What was played, and how: "worklet" or "script processor".
  sound: { posted: 0, taken: 0, underruns: 0, sumSquares: 0, peak: 0, path: null },
  player: null,        // the show's sound in Web Audio, as the PC made it
  output: null,        // the sound's last node before the speakers: the volume's gain
  wakeLock: null,      // "held", "released", "refused" or "none" (no such thing in this browser)
  unpaced: null,       // with ?pace=none, once the show is over: [seconds of show, seconds of wall time]
  thread: null,        // where the machine runs: "worker" or "page"
  memory: { js: 0, heap: 0 },  // the machine's side, as it last told: its script's live heap, the PC's memory
  askMemory: null,     // () => asks for it again
};
window.vorlax = vorlax;

const VorlaxPage = (() => {
  const $ = (id) => document.getElementById(id);
  const stage = $("stage"), screen = $("screen"), canvas = $("picture"), text = $("screen-text");
  const lights = $("lights"), overlay = $("overlay"), prompt = $("prompt"), progress = $("progress");
  const status = $("status"), again = $("again"), pressNote = $("press-note");

  let ready = false;    // the machine is loaded and waits at the start prompt
  let start = -1;       // the start prompt's answer: -1 waiting, 0 silent, 1 with sound
  let starting = false;  // the answer on its way: the sound starting
  let running = false;
  let sized = false;    // the machine has laid the picture out
  let message = "";     // the scroller's message, from the machine
  let awaiting = false;  // the show waits for a key: the scroller runs
  const refused = { first: "", count: 0 };  // the entries of ?press= not taken: why the first was
  let toMachine = null;  // (message, transfer) to the machine's side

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
    key: (kind, code) => toMachine(["key", kind, code]),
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
  // The answer to the machine, with the player to queue its sound on where that is new.
  function runs(played, again) {
    start = played ? 1 : 0;
    const nodes = sound.nodes();
    vorlax.player = nodes.player;
    vorlax.output = nodes.output;
    const port = sound.newPort();
    toMachine(["start", start, again, port, sound.rate()], port ? [port] : []);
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
      runs(played, false);
    });
  }
  again.addEventListener("click", () => {
    again.hidden = true;
    status.textContent = "Starting\u2026";
    display.keepAwake(true);
    // This click is a gesture: the sound gets another chance.
    sound.start().then((played) => {
      status.textContent = "";
      runs(played, true);
    });
  });
  function failed(what) {
    progress.hidden = true;
    showPrompt("The emulated PC cannot run in this browser: " + what);
  }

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

  // The picture's room in device pixels: the stage, less the strip (a
  // twentieth of the picture's height) beneath it; and the pixel ratio.
  function room() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.floor(stage.clientWidth * ratio);
    const height = Math.floor(stage.clientHeight * ratio);
    return [width, Math.floor(height * 20 / 21), ratio];
  }

  // --- what the machine tells ------------------------------------------------------
  const fromMachine = {
    ready() {
      if (ready) return;
      ready = true;
      vorlax.readyMs = performance.now();
      progress.hidden = true;
      showPrompt(display.words.start());
    },

    size(width, height) {
      sized = true;
      const ratio = window.devicePixelRatio || 1;
      canvas.style.width = width / ratio + "px";
      canvas.style.height = height / ratio + "px";
      lights.style.width = width / ratio + "px";
      lights.style.height = Math.floor(height / 20) / ratio + "px";
      screen.style.width = width / ratio + "px";
      layOutText(width / ratio, height / ratio);
    },

    firstFrame(at) {
      if (vorlax.firstFrameMs === null) vorlax.firstFrameMs = at === null ? performance.now() : at - performance.timeOrigin;
    },

    lights(flags) {
      const state = (bit) => (flags & bit ? "on" : "off");
      const label = "Keyboard lights: Num Lock " + state(0x20) + ", Caps Lock " + state(0x40) +
                    ", Scroll Lock " + state(0x10);
      if (lights.getAttribute("aria-label") !== label) lights.setAttribute("aria-label", label);
    },

    text(words) {
      text.textContent = words;
    },

    // The scroller's message as the machine has it compiled in.
    message(words) {
      message = words.trim();
    },

    // While the show waits for a key the scroller runs: its message is the picture's description.
    awaited(isAwaited) {
      awaiting = isAwaited;
      if (!running) return;
      status.textContent = isAwaited ? display.words.end() : "";
      display.describe(isAwaited && message ? "Scrolling across the picture: " + message : "");
    },

    refused(why) {
      if (refused.count++ === 0) refused.first = why.length > 160 ? why.slice(0, 160) + "\u2026" : why;
      showNote(pressNote, "Not taken from the address: " + refused.first +
                          (refused.count > 1 ? " (and " + (refused.count - 1) + " more)" : "") + ".");
    },

    digest(frame, digest) {
      vorlax.digests[frame] = digest;
    },
    digestLeftOut() {
      ++vorlax.digestsLeftOut;
    },

    failed,

    ended(code) {
      running = awaiting = false;
      input.clear();
      display.keepAwake(false);
      display.describe("");
      vorlax.exitCode = code;
      status.textContent = endInWords(code, input.breakKey());
      again.hidden = false;
      display.showControls();
    },

    // The machine takes "Run it again": a fresh run, its keys the PC's from here.
    again() {
      vorlax.exitCode = null;
      vorlax.firstFrameMs = null;
      vorlax.digests = {};
      vorlax.digestsLeftOut = 0;
      text.textContent = "";
      running = true;
      input.forgetBreak();
    },

    unpaced(show, wall) {
      vorlax.unpaced = [show, wall];
    },

    memory(js, heap) {
      vorlax.memory = { js, heap };
    },
  };
  const heard = (message) => fromMachine[message[0]](...message.slice(1));

  // --- the machine's side: in a worker of its own, given the canvases, where it can be ---
  function startMachine() {
    if (typeof Worker === "function" && typeof canvas.transferControlToOffscreen === "function") {
      // The worker reads the page's address (?press=, ?digest=, ?pace=) as its own.
      const worker = new Worker("pc.js" + location.search);
      worker.onmessage = (event) => heard(event.data);
      worker.onerror = (event) => {
        if (!ready) failed("the PC's side (pc.js) did not load" + (event.message ? ": " + event.message : "."));
      };
      toMachine = (message, transfer) => worker.postMessage(message, transfer || []);
      vorlax.thread = "worker";
      const canvases = [canvas.transferControlToOffscreen(), lights.transferControlToOffscreen()];
      connected(canvases, canvases);
      return;
    }
    // On this thread: pc.js, then the program, each loaded in turn.
    const load = (source) => new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = source;
      script.onload = resolve;
      script.onerror = () => reject(new Error(source + " did not load"));
      document.body.append(script);
    });
    load("pc.js").then(() => {
      toMachine = VorlaxPC.connect(heard);
      vorlax.thread = "page";
      connected([canvas, lights], []);
      return load("vorlax.js");
    }).catch((error) => failed("cannot load the PC: " + error.message));
  }
  function connected(canvases, transfer) {
    toMachine(["canvases", ...canvases], transfer);
    toMachine(["room", ...room()]);
    toMachine(["visible", document.visibilityState !== "hidden"]);
    WebAssembly.compileStreaming(machineCode)
      .then((module) => toMachine(["module", module]))
      .catch((error) => failed("cannot load the PC: " + (error && error.message ? error.message : error)));
  }
  vorlax.askMemory = () => toMachine(["memory"]);
  // The stage's size as it changes, whatever changed it.
  const tellRoom = () => toMachine && toMachine(["room", ...room()]);
  if (typeof ResizeObserver === "function") new ResizeObserver(tellRoom).observe(stage);
  window.addEventListener("resize", tellRoom);
  document.addEventListener("visibilitychange", () => {
    if (toMachine) toMachine(["visible", document.visibilityState !== "hidden"]);
  });
  startMachine();

  return { endInWords };
})();
