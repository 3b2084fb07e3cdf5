#include "music/music.h"
#include "screen/screen.h"
#include "sequence/advert.h"
#include "sequence/assets/embedded_assets.h"
#include "sequence/sequence.h"

bool MusicOn;
std::string SongFileName;
pc::FarPtr SongPointer;
std::uint32_t LedCounter;
rt::File ScratchFile;

void ZeroSequenceState() {
  MusicOn = false;
  SongFileName.clear();
  SongPointer = {};
  LedCounter = 0;
  ScratchFile = {};
}

void PrintCreditLines() {
  rt::ConsoleWriteLine("   This advertisement was programmed by Velgrin in C++20.");
  rt::ConsoleWriteLine();
  rt::ConsoleWriteLine("Call Vorlax BBS!!");
  rt::ConsoleWriteLine();
  rt::ConsoleWriteLine("SysOp        - Taldor/Velgrin");
  rt::ConsoleWriteLine("Remote Sysop - Pellira");
  rt::ConsoleWriteLine();
  if (!MusicOn) {
    rt::ConsoleWriteLine("This program has sound..so..if you have a soundblaster,");
    rt::ConsoleWriteLine("load SBFMDRV.COM and run this demo again.");
    rt::ConsoleWriteLine();
  }
  rt::ConsoleWriteLine("Music By (\?\?\?\?\?\?)");
}

void MainSequence() {
  WriteScratchFile(SongScratchName, EmbeddedSongAt, EmbeddedSongLength);
  MusicOn = true;
  if (!DriverPresent) MusicOn = false;
  SongFileName = SongScratchName;
  if (MusicOn) {
    if (!LoadSong(SongPointer, SongFileName)) ReportMusicError();
    TransposeSong(0);
    if (!PlaySong(SongPointer)) ReportMusicError();
  }
  WriteScratchFile(PictureScratchName, EmbeddedPictureAt, EmbeddedPictureLength);
  LedCounter = 0;
  BuildSineTable();
  FetchFontPointer();
  SetVideoMode(0x13);
  LoadPicture(std::string(PictureScratchName));

  RunWaveScroller();

  if (MusicOn) {
    // A song that ends between this test and the call leaves the driver
    // nothing to stop; StopSong takes that answer as done.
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
  rt::ExitChain() = SavedExitChain;
  rt::Halt(0);
}

void AdvertMain() {
  // Start-up, in its fixed order: the run-time's own, as before any
  // program's first statement, then every module's variables at zero, the
  // console and Delay, and the music player last so that its exit hook is
  // the one in the chain.
  rt::StartUp();
  LoadEmbeddedAssets();
  ZeroSequenceState();
  ZeroScreenState();
  ZeroMusicState();
  rt::ConsoleStartUp();
  MusicInit();
  MainSequence();
}

std::string_view AdvertMessage() {
  return {reinterpret_cast<const char*>(ScrollMessage.data() + 1), ScrollMessage[0]};
}
