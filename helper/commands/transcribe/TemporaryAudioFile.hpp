#pragma once
// The temporary audio file of `transcribe`: "vorn-transcribe-<UUID>.caf" in
// the user's temporary directory, removed on every way out. Leaving scope
// (success or a thrown error) removes it; so does every signal that would
// end the process and can be caught (SIGTERM, SIGINT, SIGQUIT, SIGUSR1, a
// crash's SIGSEGV, …): its handler removes the file and then lets the
// signal end the process as it would have. Ignored signals stay ignored.
#include <string>

namespace vorn {

class TemporaryAudioFile {
 public:
  /// Creates the file, empty, mode 0600, under a new name (never an existing
  /// file or link). Throws HelperError when it cannot.
  TemporaryAudioFile();
  ~TemporaryAudioFile();
  TemporaryAudioFile(const TemporaryAudioFile&) = delete;
  TemporaryAudioFile& operator=(const TemporaryAudioFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// $TMPDIR when set to an absolute path, else "/tmp".
std::string temporaryDirectory();

/// A new random (version 4) UUID in upper-case text form.
std::string randomUuid();

}  // namespace vorn
