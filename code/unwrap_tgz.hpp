#pragma once

// Unpacks the run archives output*.tgz of the working directory, their names taken from
// the list file unwrap.dat (read on unit 5). Each archive is opened once and must be a
// regular file; its member list is read and checked, and only then is it unpacked in this
// process from the same descriptor (see code/archive_check.hpp). An archive that is
// refused gets one line naming the cause, and the next one follows.
void unwrap_tgz();
