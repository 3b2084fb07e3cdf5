#pragma once
// The steps that put outputs in place at the end, each one call here: a
// file made durable (fsync) before it takes its name and its directory
// after, a recording's directory exchanged with the earlier one, what is
// left of the earlier removed. Each step asks a gate first, so that a test
// can fail any of them with an errno, or end the process right there; a run
// has no gate.
#include <string>
#include <string_view>

namespace host {

enum class PlaceStep { SyncFile, SyncDirectory, Rename, Exchange, Link, Remove };

// Asked before each step with its kind and the name it acts on: 0 to go on,
// or the errno the step fails with.
using PlaceGate = int (*)(PlaceStep step, std::string_view name);
void SetPlaceGate(PlaceGate gate);

// Each returns 0, or the errno it failed with.
int SyncStep(int fd, std::string_view name, PlaceStep step = PlaceStep::SyncFile);
// renameat2 in `dir` (`flags`: RENAME_EXCHANGE, RENAME_NOREPLACE, 0).
int RenameStep(int dir, const std::string& from, const std::string& to, unsigned flags = 0);
// `name` of `fromDir` as a second name in `toDir`.
int LinkStep(int fromDir, const std::string& name, int toDir);
int RemoveStep(int dir, const std::string& name, bool directory = false);

}  // namespace host
