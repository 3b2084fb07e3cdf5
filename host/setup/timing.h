#pragma once
// VORLAX_TIMING=1 in the environment: the native hosts tell on stderr where
// their time goes, for the benchmarks (the headless run's speed, the
// window's way to its first frame).
namespace host {

bool TimingAsked();

}  // namespace host
