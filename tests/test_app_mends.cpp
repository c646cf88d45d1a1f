// The window's mends: what it shows is what it programs, its inputs are
// refused rather than cut, it speaks one language, and it tells the truth
// about what the programmer holds after every job.

#include "test_app.h"
