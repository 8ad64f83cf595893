// Test control of the simulated digest (native build only).
#pragma once

// While set, the digest cannot be computed, as on a system without the hashing it asks for.
void SimFailDigest(bool fail);
