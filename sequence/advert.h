#pragma once
// The advert's entry: start-up of every module, then the main sequence.
// It ends the program itself (normally with exit code 0).
void AdvertMain();
