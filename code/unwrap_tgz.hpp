#pragma once

// Unpacks the run archives output*.tgz of the working directory with tar, their names
// taken from the list file unwrap.dat (read on unit 5).
void unwrap_tgz();
