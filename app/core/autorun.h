// autorun: starting the program with the user's session.
#pragma once

// 1 when the entry was written (removed), else 0.
int autorun_register();
int autorun_unregister();
