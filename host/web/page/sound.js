// The show's sound as it is played: 16-bit samples from the page, queued
// and played as they come, silence when the queue runs dry, and what was
// played. On the audio thread as a worklet; where the browser has no
// worklets (a page not from a secure origin, an older engine) the page runs
// the same queue on its own thread.
class VorlaxQueue {
  constructor() {
    this.queue = new Float32Array(1 << 15);
    this.head = 0;  // next sample to play
    this.size = 0;
    this.taken = 0;  // samples played from the queue since the start
    this.underruns = 0;  // times the queue ran dry while sound was playing
    this.playing = false;
    this.sumSquares = 0;
    this.peak = 0;
  }

  push(samples) {
    for (let i = 0; i < samples.length && this.size < this.queue.length; ++i, ++this.size)
      this.queue[(this.head + this.size) % this.queue.length] = samples[i] / 32768;
  }

  // The next samples into `out`, silence past the queue's end.
  fill(out) {
    const n = out.length;
    let i = 0;
    for (; i < n && this.size > 0; ++i, --this.size, ++this.taken) {
      const v = this.queue[this.head];
      this.head = (this.head + 1) % this.queue.length;
      out[i] = v;
      this.sumSquares += v * v;
      if (Math.abs(v) > this.peak) this.peak = Math.abs(v);
    }
    if (i > 0) this.playing = true;
    if (i < n) {
      out.fill(0, i);
      if (this.playing) ++this.underruns;
      this.playing = false;
    }
  }

  // How far it is, for the page: `frame` is the audio clock's at the report.
  report(frame) {
    return { frame, taken: this.taken, size: this.size, underruns: this.underruns,
             sumSquares: this.sumSquares, peak: this.peak };
  }
}

if (typeof AudioWorkletProcessor === "function") {
  // Tells the page every 2048 samples (about 46 ms) how far it is: between
  // reports the page counts on by the audio clock, and each message wakes
  // the page's thread.
  class VorlaxSound extends AudioWorkletProcessor {
    constructor() {
      super();
      this.sound = new VorlaxQueue();
      this.sinceReport = 0;
      this.port.onmessage = (event) => this.sound.push(event.data);
    }

    process(inputs, outputs) {
      const output = outputs[0];
      this.sound.fill(output[0]);
      for (let c = 1; c < output.length; ++c) output[c].set(output[0]);
      this.sinceReport += output[0].length;
      if (this.sinceReport >= 2048) {
        this.sinceReport = 0;
        this.port.postMessage(this.sound.report(currentFrame));
      }
      return true;
    }
  }
  registerProcessor("vorlax-sound", VorlaxSound);
}
