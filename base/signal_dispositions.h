// Signals that would end a run where a failed call is wanted instead. Both
// are POSIX signals; on Windows, which has neither, these do nothing.
#ifndef VKZ_BASE_SIGNAL_DISPOSITIONS_H_
#define VKZ_BASE_SIGNAL_DISPOSITIONS_H_

namespace vkz {

// A write past the file-size limit (RLIMIT_FSIZE) then fails with EFBIG, as
// a write to a full disk fails, instead of killing the process with SIGXFSZ.
void ignore_file_size_limit_signal();

// A write to a pipe whose reader has gone then fails with EPIPE instead of
// killing the process with SIGPIPE, so that a run that changes the archive
// finishes its transaction whatever happens to its output.
void ignore_broken_pipe_signal();

// Whether a write that failed because the reader went away (EPIPE) is to be
// reported: only after ignore_broken_pipe_signal(). Otherwise the run ends
// quietly, as SIGPIPE ends it; Windows, which has no such signal, ends it so
// once its output is done.
bool broken_pipe_reported();

}  // namespace vkz

#endif  // VKZ_BASE_SIGNAL_DISPOSITIONS_H_
