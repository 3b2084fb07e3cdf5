#include "host/files/video_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "host/files/module_file.h"

namespace host {

VideoMaker LoadVideoModule(std::string& error) {
  // Found from the program's own file, every link followed, and from nothing
  // a caller chooses (the current directory, the environment): built, the
  // module is beside it; installed, in its own directory under the libraries.
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    error = "--video: the video module is found from this program's own file, and /proc/self/exe cannot be read (" +
            failed.message() + ")";
    return nullptr;
  }
  const std::filesystem::path built = self.parent_path();
  const std::filesystem::path installed = (built / VORLAX_VIDEO_MODULE_FROM_PROGRAM).lexically_normal();
  std::string path = (built / VORLAX_VIDEO_MODULE).string();
  if (!std::filesystem::exists(path, failed)) path = (installed / VORLAX_VIDEO_MODULE).string();
  if (!std::filesystem::exists(path, failed)) {
    error = "--video needs the video module " VORLAX_VIDEO_MODULE ", which is neither beside the program (" +
            built.string() + ") nor where it is installed (" + installed.string() + "): " VORLAX_VIDEO_MISSING;
    return nullptr;
  }
  if (const std::string problem = ModuleFileProblem(path); !problem.empty()) {
    error = "--video: the video module " + path + " " + problem + "; " VORLAX_VIDEO_BROKEN;
    return nullptr;
  }
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // The loader names what it could not load first, "NAME: REASON": one of
    // FFmpeg's libraries or one of theirs, or the module itself. Only a
    // library that is missing is FFmpeg's to install.
    const std::string why = ::dlerror();
    const std::string::size_type colon = why.find(": ");
    const std::string name = why.substr(0, colon);
    const std::string reason = colon == std::string::npos ? std::string() : why.substr(colon + 2);
    if (name == path)
      error = "--video: the video module " + path + " cannot be loaded (" + reason +
              "); " VORLAX_VIDEO_BROKEN;
    else if (reason.find("No such file or directory") != std::string::npos)
      error = "--video needs FFmpeg's libraries, and " + name + " is missing: apt-get install " VORLAX_VIDEO_PACKAGES;
    else
      error = "--video: " + name + ", a library the video module needs, cannot be loaded (" + reason + ")";
    return nullptr;
  }
  const auto* maker = static_cast<const VideoMaker*>(::dlsym(module, "vorlax_video_maker"));
  if (maker == nullptr || *maker == nullptr) {
    error = "--video: " + path + " is no video module of this program; " VORLAX_VIDEO_BROKEN;
    return nullptr;
  }
  return *maker;
}

}  // namespace host
