// The program's version text as the probe link carries it: the Hello, the
// enrolment request, the update provider and the probes list all use this
// one text.
#pragma once

// "1.2"; the environment variable NORVANE_VERSION_TEXT, when set and not
// empty, replaces it (tests run a probe that reports another version).
const char* ProductVersionText();
