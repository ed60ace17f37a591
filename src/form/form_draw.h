#pragma once

// The form's one source of chance, so that where its draws come from is decided here alone:
// a fraction in [0, 1) made of two of the run's draws (30 bits).
double drawFormFraction();
