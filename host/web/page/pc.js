// The emulated PC's side of the page: what the program (vorlax.js) calls as
// VorlaxPage. Where the browser can hand the canvases to a worker
// (OffscreenCanvas), this runs in a worker of its own, loading vorlax.js
// there: the PC runs, and its frames are drawn and shown, without the page's
// thread, which then has nothing to lay out or paint while the show runs.
// Elsewhere the same code runs on the page's thread. Either way it speaks to
// the page (machine.js) in messages only: [name, ...values].
"use strict";

const VorlaxPC = (() => {
  const inWorker = typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope;
  let toPage = null;  // (message, transfer)
  const pageTime = () => (performance.timeOrigin ? performance.timeOrigin + performance.now() : null);

  let picture = null, pictureContext = null, lights = null, lightsContext = null;
  let room = [0, 0];    // the picture's room in device pixels
  let visible = true;
  const shown = [];     // waiting for the page to be shown again
  let start = -1;       // the start prompt's answer: -1 waiting, 0 silent, 1 with sound
  let runAgain = false;
  let ready = false;
  let running = false;  // a run of the program has started and not ended: keys are its
  let firstShown = false;
  const keys = [];      // [kind, code]: 1 down, 2 down again, 3 up, 4 all let go
  let sound = null;     // { port, rate, posted, taken, at }: the player, and what it last told
  let unsent = [];      // samples queued since the program last waited, sent to the player when it does
  let digestsPending = 0, digestsTaken = 0;
  let digestsWaiter = null;  // { most, resolve }: the machine waits for the digests to catch up
  const MaxDigests = 50000;  // a quarter of an hour of show
  let receiveModule;
  const machineCode = new Promise((resolve) => { receiveModule = resolve; });

  // The display's next frame; a worker without animation frames of its own takes a timer's.
  const nextFrame = typeof requestAnimationFrame === "function" ? (f) => requestAnimationFrame(f)
                                                                 : (f) => setTimeout(f, 16);

  // What the page says.
  const fromPage = {
    canvases(pictureCanvas, lightsCanvas) {
      picture = pictureCanvas;
      lights = lightsCanvas;
      pictureContext = picture.getContext("2d", { alpha: false });
      lightsContext = lights.getContext("2d", { alpha: false });
    },
    module(module) {
      receiveModule(module);
    },
    // The stage's room, and the pixel ratio for the lights' labels (the program asks for it by name).
    room(width, height, ratio) {
      room = [width, height];
      if (inWorker) self.devicePixelRatio = ratio;
    },
    visible(isVisible) {
      visible = isVisible;
      while (visible && shown.length) shown.shift()();
    },
    // The start prompt answered, or "Run it again": the player to queue sound on where it is new.
    start(answer, again, port, rate) {
      start = answer;
      // The first run's keys are the PC's from the answer on; another run's from when the program takes it.
      if (again) runAgain = true;
      else running = true;
      if (port) {
        sound = { port, rate, posted: 0, taken: 0, at: 0 };
        port.onmessage = (event) => {
          sound.taken = event.data.taken;
          sound.at = performance.now();
        };
      }
    },
    key(kind, code) {
      if (running) keys.push([kind, code]);
    },
    // With a full collection first where the engine has one to call: what stays, not what waits to go.
    memory() {
      if (inWorker && typeof gc === "function") gc();
      const js = inWorker && performance.memory ? performance.memory.usedJSHeapSize : 0;
      toPage(["memory", js, typeof HEAPU8 === "undefined" ? 0 : HEAPU8.length]);
    },
  };
  const heard = (message) => fromPage[message[0]](...message.slice(1));

  // The program waits: the frame's samples go to the player together.
  function sendSound() {
    if (!unsent.length) return;
    let samples = unsent[0];
    if (unsent.length > 1) {
      samples = new Int16Array(unsent.reduce((n, part) => n + part.length, 0));
      unsent.reduce((at, part) => (samples.set(part, at), at + part.length), 0);
    }
    unsent = [];
    sound.port.postMessage(samples, [samples.buffer]);
  }

  // What the program calls.
  const calls = {
    nextAnimationFrame() {
      sendSound();
      return new Promise((resolve) => {
        const wait = () => nextFrame(resolve);
        if (visible) wait();
        else shown.push(wait);
      });
    },

    // A message to itself: back after whatever was waiting (the page's messages among it).
    yieldToBrowser() {
      sendSound();
      return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(null);
      });
    },

    instantiate(imports, receive) {
      machineCode.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
        .catch((error) => calls.failed("cannot load the PC: " + (error && error.message ? error.message : error)));
      return {};
    },

    startAnswer() {
      if (runAgain) {
        runAgain = false;
        running = true;
        return start;
      }
      if (!ready) {
        ready = true;
        toPage(["ready"]);
      }
      if (start >= 0) running = true;
      return start;
    },

    pictureRoom: () => room,

    setPictureSize(width, height) {
      picture.width = width;
      picture.height = height;
      lights.width = width;
      lights.height = Math.floor(height / 20);
      toPage(["size", width, height]);
    },

    showRows(heap, pointer, width, height, top, rows) {
      const pixels = new Uint8ClampedArray(heap.buffer, pointer, width * height * 4);
      pictureContext.putImageData(new ImageData(pixels, width, height), 0, 0, 0, top, width, rows);
      if (running && !firstShown) {
        firstShown = true;
        toPage(["firstFrame", pageTime()]);
      }
    },

    showStrip(heap, pointer, width, height, flags) {
      lightsContext.putImageData(new ImageData(new Uint8ClampedArray(heap.buffer, pointer, width * height * 4),
                                               width, height), 0, 0);
      toPage(["lights", flags]);
    },

    showScreenText: (words) => toPage(["text", words]),
    setScrollMessage: (words) => toPage(["message", words]),
    keyAwaited: (awaited) => toPage(["awaited", awaited]),
    pressRefused: (why) => toPage(["refused", why]),

    // The next key event, its code into `pointer`: 0 when none.
    nextKeyEvent(pointer, size) {
      const event = keys.shift();
      if (!event) return 0;
      stringToUTF8(event[1], pointer, size);
      return event[0];
    },

    queueSound(heap, pointer, count) {
      if (!sound) return;
      unsent.push(heap.slice(pointer >> 1, (pointer >> 1) + count));
      sound.posted += count;
    },

    // The samples posted and not yet played: as the player last told, less
    // what it has played since at its rate.
    queuedSamples() {
      if (!sound) return 0;
      const since = sound.at ? (performance.now() - sound.at) * sound.rate / 1000 : 0;
      return Math.max(0, sound.posted - sound.taken - since);
    },

    frameTaken(frame, heap, pointer, bytes) {
      if (digestsTaken >= MaxDigests) {
        toPage(["digestLeftOut"]);
        return;
      }
      ++digestsTaken;
      ++digestsPending;
      // The digest takes its own copy of the bytes before it returns: the machine's memory may change on.
      crypto.subtle.digest("SHA-256", heap.subarray(pointer, pointer + bytes)).then((digest) => {
        toPage(["digest", frame, Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("")]);
      }).finally(() => {
        --digestsPending;
        if (digestsWaiter && digestsPending < digestsWaiter.most) digestsWaiter.resolve();
      });
    },

    digestsBelow(most) {
      sendSound();
      if (digestsPending < most) return Promise.resolve();
      return new Promise((resolve) => {
        digestsWaiter = { most, resolve: () => { digestsWaiter = null; resolve(); } };
      });
    },

    failed: (what) => toPage(["failed", what]),
    unpaced: (show, wall) => toPage(["unpaced", show, wall]),

    programEnded(code) {
      running = false;
      keys.length = 0;
      toPage(["ended", code]);
    },

    runAgainAsked() {
      if (!runAgain) return 0;
      firstShown = false;
      digestsTaken = 0;
      toPage(["again"]);
      return 1;
    },
  };
  // On the page's thread the page's own VorlaxPage takes these calls too.
  Object.assign(typeof VorlaxPage === "undefined" ? (self.VorlaxPage = {}) : VorlaxPage, calls);

  if (inWorker) {
    toPage = (message, transfer) => postMessage(message, transfer || []);
    self.onmessage = (event) => heard(event.data);
  }
  return {
    // On the page's thread: the page's ear; returns this side's.
    connect(pageHears) {
      toPage = (message) => pageHears(message);
      return heard;
    },
  };
})();

var Module = {
  print: (text) => {
    // Unpaced, the program says at its end how fast it went.
    const speed = /^show-seconds ([\d.]+) wall-seconds ([\d.]+)$/.exec(text);
    if (speed) VorlaxPage.unpaced(Number(speed[1]), Number(speed[2]));
    console.log(text);
  },
  printErr: (text) => console.warn(text),
  onAbort: (what) => VorlaxPage.failed(what),
  instantiateWasm: (imports, receive) => VorlaxPage.instantiate(imports, receive),
};

if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) importScripts("vorlax.js");
