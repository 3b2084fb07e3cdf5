// The show's sound on the audio thread: 16-bit samples from the page, queued
// and played as they come, silence when the queue runs dry. Tells the page,
// every 512 samples (about 12 ms), how far it is and what it played.
class VorlaxSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = new Float32Array(1 << 15);
    this.head = 0;  // next sample to play
    this.size = 0;
    this.taken = 0;  // samples played from the queue since the start
    this.underruns = 0;  // times the queue ran dry while sound was playing
    this.playing = false;
    this.sumSquares = 0;
    this.peak = 0;
    this.sinceReport = 0;
    this.port.onmessage = (event) => {
      const samples = event.data;
      for (let i = 0; i < samples.length && this.size < this.queue.length; ++i, ++this.size)
        this.queue[(this.head + this.size) % this.queue.length] = samples[i] / 32768;
    };
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const n = output[0].length;
    const first = output[0];
    let i = 0;
    for (; i < n && this.size > 0; ++i, --this.size, ++this.taken) {
      const v = this.queue[this.head];
      this.head = (this.head + 1) % this.queue.length;
      first[i] = v;
      this.sumSquares += v * v;
      if (Math.abs(v) > this.peak) this.peak = Math.abs(v);
    }
    if (i > 0) this.playing = true;
    if (i < n) {
      first.fill(0, i);
      if (this.playing) ++this.underruns;
      this.playing = false;
    }
    for (let c = 1; c < output.length; ++c) output[c].set(first);
    this.sinceReport += n;
    if (this.sinceReport >= 512) {
      this.sinceReport = 0;
      this.port.postMessage({ frame: currentFrame, taken: this.taken, size: this.size,
                              underruns: this.underruns, sumSquares: this.sumSquares, peak: this.peak });
    }
    return true;
  }
}

registerProcessor("vorlax-sound", VorlaxSound);
