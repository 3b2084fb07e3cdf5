/*
 * Keeps the help text of two programs and writes such a text to the standard output, telling the
 * user when that fails. AnswerFirst in the header receives the texts with the parsed options,
 * hands the one asked for to PrintForUser and returns its result as the exit status. The texts are
 * written by hand and repeat defaults, limits and names that the option parsers hold as code, so
 * the two have to be changed together.
 */
#include "host/cli/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

// The adjacent literals join into one, so the view covers the whole text and stays valid for the
// life of the program. Each line carries its own newline; leaving one out would run two lines
// together without a compile error.
std::string_view UsageText() {
  // An exit status keeps the low 8 bits of a code, so 300 is listed as 44 (300 - 256), 400 as 144,
  // 500 as 244 and 510 as 254. The frame example follows from the rate: 1710 frames at 70.086 a
  // second are about 24.4 s, and the key at 1750 comes after that.
  return "usage: vorlax [options]\n"
         "Shows the Vorlax BBS advert on a small stand-in PC, in a window by default.\n"
         "  --headless             no window; virtual time runs as fast as it can\n"
         "  --press FRAME[:KEY]    press KEY at the start of retrace FRAME (repeatable;\n"
         "                         KEY: space (default), enter, esc, a..z, ctrl-c,\n"
         "                         ctrl-break, capslock, numlock, scrolllock, shift)\n"
         "  --record DIR           write every frame as DIR/frame-NNNNNN.png and a line\n"
         "                         of DIR/frames.tsv (mode, lock lights, FM status)\n"
         "  --wav FILE             write the sound as a WAV file\n"
         "  --vgm FILE             write every write to the FM chip as a VGM 1.51 log\n"
         "  --video FILE           the show as a video with its sound (.mp4 or .webm),\n"
         "                         1440x1080: the picture at 1280x960, its lights beneath\n"
         "  --hold SECONDS         how long the video holds the last screen after the\n"
         "                         program ends, its sound going on (default 5; 0..600)\n"
         "  --fm-driver VERSION    the resident FM driver: 1.22 (default) or 1.30B\n"
         "  --scale MODE           the window's scaling: sharp (default), pixel, integer\n"
         "  --fullscreen           the window in full screen from the start\n"
         "  --no-sound             no FM driver is resident\n"
         "  --host-leds            in the window, the lock lights on the X keyboard's own\n"
         "                         LEDs too, put back as they were at the end (lights\n"
         "                         only; X servers commonly let only Scroll Lock's be set)\n"
         "  --help, --version\n"
         "Options are written in full and take their value as --opt VALUE or\n"
         "--opt=VALUE. With --wav, --vgm or --video the FM driver is resident whether\n"
         "or not a sound device opens.\n"
         "The window opens at the largest whole multiple of 320x252 (the picture with\n"
         "its lights strip) that fits in two thirds of the screen; F11 or Alt+Enter\n"
         "switches full screen, where the pointer shows only while the mouse moves.\n"
         "Frames count from 1 at about 70.086 a second. One pass of the message takes\n"
         "1624 frames, the last of it gone by frame 1710: a key after that shows it\n"
         "all, as in  vorlax --headless --press 1750 --video show.mp4\n"
         "Exit status: the program's exit code, or one of the host's own:\n"
         "  0        the show ended normally\n"
         "  2, 3, 4, 5, 100, 101, 150..162, 203\n"
         "           a run-time error: 2 file not found, 3 path not found, 4 too many\n"
         "           open files, 5 access denied, 100 disk read, 101 disk write,\n"
         "           150..162 critical disk error (150 write-protected, 152 not\n"
         "           ready), 203 out of memory\n"
         "  200, 210, 220, 110, 44, 144, 244, 254\n"
         "           a music error, its code's low 8 bits: 200 song not found, 210 no\n"
         "           memory for it, 220 not a CMF file, 110 the driver refused a\n"
         "           reset, 44 (300) memory release refused, 144 (400) too many\n"
         "           instruments, 244 (500) play refused, 254 (510) stop refused\n"
         "  255      a keyboard break: Ctrl-C, Ctrl-Break, the window closed, SIGINT,\n"
         "           SIGTERM or SIGHUP (a second one ends at once)\n"
         "  1        the host failed: no window, a recording or output file failed,\n"
         "           another show is running in this directory or writing an output\n"
         "  64       the command line could not be used\n";
}

std::string_view CmfUsageText() {
  // The largest --seconds and --loop values, 86400 and 65534, aren't told here; a user meets them
  // in the refusals of ParseSeconds and ParseLoops. Status 64 is UsageExitCode, and 1 is also what
  // PrintForUser returns when this text can't be written.
  return "usage: vorlax-cmf SONG.CMF... [options]\n"
         "Plays CMF songs one after another through the FM driver of the stand-in PC,\n"
         "on the sound device, or one song as fast as it can into the files asked for.\n"
         "  --wav FILE             write the sound as 44100 Hz mono 16-bit WAV\n"
         "  --vgm FILE             write every write to the FM chip as a VGM 1.51 log,\n"
         "                         with a GD3 tag (the song's title and composer)\n"
         "  --seconds N            at most N seconds of song, pauses not counted, the\n"
         "                         files exactly that long when the song lasts longer\n"
         "                         (default 600)\n"
         "  --fm-driver VERSION    the resident FM driver: 1.22 (default) or 1.30B\n"
         "  --transpose N          every note N semitones up (or down, -N), -127..127\n"
         "  --loop N               play the song N more times after the first (1.30B\n"
         "                         counts them itself; 1.22 is asked to play again)\n"
         "  --info                 the songs' header and length, one field a line;\n"
         "                         nothing is played\n"
         "  --help, --version\n"
         "Options are written in full and take their value as --opt VALUE or\n"
         "--opt=VALUE. --wav and --vgm take one song.\n"
         "A song that ends by itself is followed by 0.5 s for its last notes'\n"
         "release (within --seconds). With --loop, the VGM log ends where the next\n"
         "play would start and VGM players loop it from the second play's start.\n"
         "Keys on a terminal, where a status line shows the song's time and length,\n"
         "its title and composer where the file has them, and the driver:\n"
         "  space pauses and continues\n"
         "  left and right go 5 s back and 5 s on, Home back to the start\n"
         "  n and p go to the next song and the previous one\n"
         "  q or Esc stops (files written so far are complete)\n"
         "  Ctrl+Z suspends (fg continues), Ctrl+C stops with status 255\n"
         "Exit status:\n"
         "  0        the songs played\n"
         "  1        a song or an output file failed\n"
         "  64       the command line could not be used\n"
         "  255      stopped by a signal (the files written so far are complete)\n";
}

int PrintForUser(std::string_view program, std::string_view text) {
  // Cleared so that a reason found below comes from this call and not from something earlier.
  errno = 0;
  // A full count may only mean that the bytes are in stdio's buffer, so it isn't yet proof of a
  // write.
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush comes first in the test so that it runs even after a short fwrite; on a full device
  // the error may show up only here. ferror also catches a failure left from earlier output to
  // stdout.
  if (std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0) return 0;
  // errno can still be 0, as when ferror reports an old failure; strerror(0) would then name no
  // error.
  const int why = errno != 0 ? errno : EIO;
  // The name is a view that may lack a closing nul, so its length is passed as the precision,
  // which has to be an int.
  std::fprintf(stderr, "%.*s: standard output: %s\n", int(program.size()), program.data(), std::strerror(why));
  return 1;
}

}  // namespace host
