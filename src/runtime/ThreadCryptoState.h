#pragma once

namespace quorvel {

// Gives back the state OpenSSL keeps for the calling thread; called by pool threads after each job.
//
// OpenSSL frees a thread's state as the thread ends, and its exit handler frees that of every thread still
// holding some. The pools' threads end with the process's statics, just before that handler runs, and a
// QThread counts as finished before its thread has run those ends: a thread that sealed or opened something
// could free its state while the handler freed it too (glibc aborted on the double free as a test process
// ended). Given back after each job, the state of a parked thread is nothing to free twice.
void releaseThreadCryptoState();

} // namespace quorvel
