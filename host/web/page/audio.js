// The show's sound in Web Audio: the player on the audio thread where the
// browser has worklets, which only a secure origin (https, localhost) gets;
// elsewhere, a plain-http site among them, on the page's own thread through
// a script processor. Both play through the same queue (sound.js), so the
// machine's pacing and its queue of two and a half frames are the same.
// Then the volume: Mute and a slider, remembered across visits.
"use strict";

function VorlaxAudio(figures, showNote) {
  const $ = (id) => document.getElementById(id);
  const mute = $("mute"), volume = $("volume"), volumeBox = $("volume-box"), soundNote = $("sound-note");
  const ScriptBuffer = 1024;  // the script processor's block: 23 ms, for a page's thread that is busy at times
  let audio = null;  // { context, node, gain, post, report }
  let resting = false;  // the program has ended: the device is let go once its sound is heard

  const settings = { volume: 80, muted: false };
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
    mute.textContent = settings.muted ? "Unmute" : "Mute";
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
  mute.hidden = volumeBox.hidden = false;
  applySettings();

  // Why there is no sound, and what would help.
  class NoSound extends Error {}
  function noSound(why) {
    showNote(soundNote, "No sound: " + why + " The PC runs without its FM driver, silent; " +
                        "\u201cRun it again\u201d tries the sound once more.");
  }

  // A browser that will not start the sound may leave its promise unanswered.
  function resumed(context) {
    return Promise.race([context.resume(), new Promise((resolve) => setTimeout(resolve, 2000))]);
  }

  function loadScript(source) {
    return new Promise((resolve, reject) => {
      const script = document.createElement("script");
      script.src = source;
      script.onload = resolve;
      script.onerror = () => reject(new NoSound("the page's player (" + source + ") did not load; a reload may bring it."));
      document.head.append(script);
    });
  }

  // The player, and how the page hears from it.
  async function player(context, heard) {
    if (context.audioWorklet && window.AudioWorkletNode) {
      await context.audioWorklet.addModule("sound.js");
      const node = new AudioWorkletNode(context, "vorlax-sound", { outputChannelCount: [1] });
      node.port.onmessage = (event) => heard(event.data);
      return { node, post: (samples) => node.port.postMessage(samples), path: "worklet" };
    }
    if (typeof VorlaxQueue === "undefined") await loadScript("sound.js");
    const sound = new VorlaxQueue();
    const node = context.createScriptProcessor(ScriptBuffer, 1, 1);
    node.onaudioprocess = (event) => {
      sound.fill(event.outputBuffer.getChannelData(0));
      heard(sound.report(context.currentTime * context.sampleRate));
    };
    return { node, post: (samples) => sound.push(samples), path: "script processor" };
  }

  return {
    // With the user's gesture: an audio context, the player, the volume.
    async start() {
      resting = false;
      if (audio) {
        await resumed(audio.context).catch(() => {});
        if (audio.context.state === "running") return true;
        noSound("the browser has stopped the sound. Sound allowed for this site, or the device's sound " +
                "working again, would bring it back.");
        return false;
      }
      let context = null;
      try {
        const Context = window.AudioContext || window.webkitAudioContext;
        if (!Context) throw new NoSound("this browser has no Web Audio. A current browser plays the show's music.");
        // The machine's sample rate, put in by the build from platform/sound.h.
        context = new Context({ sampleRate: @VORLAX_SAMPLE_RATE@, latencyHint: "interactive" });
        // Asked for at once, while the gesture still counts.
        const resuming = resumed(context);
        const latest = { report: { frame: context.currentTime * context.sampleRate, taken: 0 } };
        const played = await player(context, (data) => {
          latest.report = data;
          Object.assign(figures, { taken: data.taken, underruns: data.underruns, sumSquares: data.sumSquares,
                                   peak: data.peak });
        });
        const gain = context.createGain();
        played.node.connect(gain).connect(context.destination);
        audio = Object.assign(latest, { context, node: played.node, gain, post: played.post });
        gain.gain.value = 0;
        applySettings();
        await resuming;
        if (context.state !== "running") await resumed(context);
        if (context.state !== "running") {
          throw new NoSound("the sound did not start. Headphones or speakers working on this device, " +
                            "or sound allowed for this site in the browser's settings, would bring it.");
        }
        figures.path = played.path;
        figures.baseLatencyMs = (context.baseLatency || 0) * 1000;
        figures.outputLatencyMs = (context.outputLatency || 0) * 1000;
        showNote(soundNote, "");
        return true;
      } catch (error) {
        console.warn("vorlax: no sound (" + error + "); running without the FM driver");
        if (context) context.close().catch(() => {});
        audio = null;
        noSound(error instanceof NoSound ? error.message
                                         : (error && error.message ? error.message : String(error)) + ".");
        return false;
      }
    },

    // The program has ended: once the last of its sound has been heard the
    // context is suspended until the next run, whose gesture resumes it. A
    // running context wakes the audio threads a hundred times a second or
    // more, in silence too, for as long as the last screen stays.
    rest() {
      if (!audio) return;
      resting = true;
      const context = audio.context;
      let checks = 0;
      const check = () => {
        if (!resting || audio === null || audio.context !== context) return;
        if (this.queued() > 0 && ++checks < 20) setTimeout(check, 100);
        else context.suspend().catch(() => {});
      };
      check();
    },

    // The player's node and the volume's gain, the sound's last node before the speakers.
    nodes() {
      return audio ? { player: audio.node, output: audio.gain } : { player: null, output: null };
    },

    queue(heap, pointer, count) {
      if (!audio) return;
      audio.post(heap.slice(pointer >> 1, (pointer >> 1) + count));
      figures.posted += count;
    },

    // The samples posted and not yet played: as the player last told, less
    // what the audio clock has played since.
    queued() {
      if (!audio) return 0;
      const report = audio.report;
      const since = Math.max(0, audio.context.currentTime * audio.context.sampleRate - report.frame);
      return Math.max(0, figures.posted - report.taken - since);
    },
  };
}
