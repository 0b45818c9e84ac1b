// The image against the attached USB unit's processor type and printer model.
#pragma once

// 1 when the run must stop (a processor mismatch, or a model mismatch the
// operator did not continue), 0 to go on.
int check_compatibility();
