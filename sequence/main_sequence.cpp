#include "music/music.h"
#include "screen/screen.h"
#include "sequence/advert.h"
#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"

bool MusicOn;
std::string SongFileName;
pc::FarPtr SongPointer;
std::uint32_t LedCounter;
pc::File ScratchFile;

void ZeroSequenceState() {
  MusicOn = false;
  SongFileName.clear();
  SongPointer = {};
  LedCounter = 0;
  ScratchFile = {};
}

void PrintCreditLines() {
  pc::ConsoleWriteLine("   This advertisement was programmed by Velgrin in C++20.");
  pc::ConsoleWriteLine();
  pc::ConsoleWriteLine("Call Vorlax BBS!!");
  pc::ConsoleWriteLine();
  pc::ConsoleWriteLine("SysOp        - Taldor/Velgrin");
  pc::ConsoleWriteLine("Remote Sysop - Pellira");
  pc::ConsoleWriteLine();
  if (!MusicOn) {
    pc::ConsoleWriteLine("This program has sound..so..if you have a soundblaster,");
    pc::ConsoleWriteLine("load SBFMDRV.COM and run this demo again.");
    pc::ConsoleWriteLine();
  }
  pc::ConsoleWriteLine("Music By (\?\?\?\?\?\?)");
}

void MainSequence() {
  WriteScratchFile(SongScratchName, EmbeddedSong, EmbeddedSongLength);
  MusicOn = true;
  if (!DriverPresent) MusicOn = false;
  SongFileName = SongScratchName;
  if (MusicOn) {
    if (!LoadSong(SongPointer, SongFileName)) ReportMusicError();
    TransposeSong(0);
    if (!PlaySong(SongPointer)) ReportMusicError();
  }
  WriteScratchFile(PictureScratchName, EmbeddedPicture, EmbeddedPictureLength);
  LedCounter = 0;
  BuildSineTable();
  FetchFontPointer();
  SetVideoMode(0x13);
  LoadPicture(std::string(PictureScratchName));

  RunWaveScroller();

  if (MusicOn) {
    // The driver answers a stop after the song's own end without complaint,
    // so a song that ends between this test and the call does no harm.
    if (MusicStatus != 0 && !StopSong()) ReportMusicError();
    if (!ResetDriver()) ReportMusicError();
    if (!FreeSong(SongPointer)) ReportMusicError();
  }
  DeleteScratchFile(PictureScratchName);
  DeleteScratchFile(SongScratchName);
  SwitchOffEffect();
  FadePaletteOut(0);
  SetVideoMode(3);
  PrintCreditLines();
  pc::ExitChain() = SavedExitChain;
  pc::Halt(0);
}

void AdvertMain() {
  // Start-up, in its fixed order: every module's variables at zero, the
  // console and Delay, then the music player last so that its exit hook is
  // the one in the chain.
  ZeroSequenceState();
  ZeroScreenState();
  ZeroMusicState();
  pc::ConsoleStartUp();
  MusicInit();
  MainSequence();
}
