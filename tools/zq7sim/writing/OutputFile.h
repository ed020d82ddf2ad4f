#pragma once

// zq7sim's output files: what a path already names is never harmed.
//
//   a regular file or a new name   written to a temporary file beside it, flushed (fsync) and
//                                  renamed over it once complete; an existing file keeps its
//                                  mode (and, where allowed, its owner), a new one gets
//                                  0666 less the umask (a mode that cannot be set fails
//                                  the write); other hard links to it keep the old file
//   a symbolic link                followed (to its final target, even a dangling one), and the
//                                  target written as above; the link stays
//   a FIFO, a character device     opened and written directly, as a stream; never renamed over
//   "-"                            standard output, written directly
//   /dev/stdout, /dev/fd/N         (a link into /proc/*/fd) written directly, appended to a
//                                  file the descriptor names
//   a directory, anything else     refused before any work
//
// Every failure comes back as one line that names the path and the reason (strerror), for
// instance "out.svg: cannot write (No space left on device)". A file that failed is removed
// (a temporary one) or, for a stream, left as far as it got: nothing that looks complete is
// left in the place of a regular file.
//
//   StreamedFile out;
//   if (!out.open(path, error)) ...      // before the work: exit 2
//   if (!out.write(text, error)) ...     // or write(2) on out.fd() as you go
//   if (!out.commit(error)) ...          // exit 1; the old file is still there
//
// Single-threaded: one thread opens, writes and commits (others may write to fd() meanwhile, if
// they are done before commit()).

#include <streambuf>
#include <string>

namespace zq7tool {

// The name standard output goes by in messages ("-" on the command line).
constexpr const char* kStandardOutputName = "standard output";

// Whether `path` can take an output as above, without creating or opening anything (a FIFO is
// not opened, so no reader is needed yet). False with one line in `error`: a directory, a
// socket or block device, a missing or read-only directory.
bool checkWritable(const std::string& path, std::string& error);

// Whether `path` is standard output: "-", or a name for the file standard output is
// (/dev/stdout, the very file stdout was redirected to). Such an output takes standard output's
// place: the caller writes nothing else there.
bool isStandardOutput(const std::string& path);

// Whether the outputs `a` and `b` would write one file: the same file once links are followed,
// "-" and /dev/stdout alike, or one new name spelt two ways. Two outputs into one file would
// leave only the last, or both mixed.
bool outputsCollide(const std::string& a, const std::string& b);

// Whether writing `output` would replace the regular file `input` ("-", standard input, never
// is): an output must not destroy the file the run was read from.
bool writesOverInput(const std::string& output, const std::string& input);

// Writes `content` to `path` as above; false with one line in `error`.
bool writeFileWhole(const std::string& path, const std::string& content, std::string& error);

// Writes all of `data` to `fd`, retrying short writes and EINTR; false with errno set.
bool writeAll(int fd, const char* data, size_t size);

// An output written as it goes, through its descriptor; a regular file takes the place of `path`
// only on commit(). Destroying it uncommitted removes a temporary file.
class StreamedFile {
  public:
    StreamedFile() = default;
    ~StreamedFile() { discard(); }
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates the temporary file beside `path` (or its link's target), or opens the FIFO or
    // device (blocking until a FIFO has a reader), or takes standard output for "-".
    bool open(const std::string& path, std::string& error);
    int fd() const { return mFd; }
    // True when the output is written directly (FIFO, device, standard output).
    bool isStream() const { return mStream; }
    // Appends `data`; false with `error` (and the output discarded) if it cannot.
    bool write(const std::string& data, std::string& error);
    // For a regular file: fsync, close and rename over the target. For a stream: close it (not
    // standard output, which is only checked). False with `error`, and no temporary file left,
    // if any step fails.
    bool commit(std::string& error);
    // Removes a temporary file; a stream is closed.
    void discard();

  private:
    std::string mPath;       // as given, for messages
    std::string mTarget;     // the link's target when `mPath` is a symbolic link
    std::string mTemporary;  // empty for a stream
    int mFd = -1;
    bool mStream = false;
    bool mOwnsFd = false;
};

// Writes into a StreamedFile in blocks of 64 KiB, as a std::ostream's buffer, so that an output
// drawn with operator<< (the SVG) or piece by piece (RunStream) is never held whole. The first
// write that fails ends the writing (the file is discarded, as StreamedFile::write() does).
//
//   StreamedFileBuffer buffer(file);
//   std::ostream out(&buffer);
//   out << ...;
//   if (!buffer.finish(error) || !file.commit(error)) ...
//
// Single-threaded, like the file; the file must outlive it.
class StreamedFileBuffer : public std::streambuf {
  public:
    explicit StreamedFileBuffer(StreamedFile& file);
    // Writes what is gathered; false with the line of the first failed write.
    bool finish(std::string& error);
    // Whether a write failed already (what comes is then dropped).
    bool failed() const { return !mError.empty(); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

  private:
    void flush();

    StreamedFile& mFile;
    std::string mBlock;
    std::string mError;
};

// Makes an interrupt (SIGINT, SIGTERM, SIGHUP) remove the temporary files of the outputs not yet
// committed before the program stops by that signal; a signal the program was started ignoring
// stays ignored. Call once in main(), before any output is opened. A temporary file is created
// with these signals held back on its thread, so none lands before it is known.
void removeTemporariesOnInterrupt();

// Puts harmless placeholders on descriptors 0, 1 and 2 if they are closed, so that no file
// the program opens takes their place; writes to a closed standard output then fail (EBADF)
// and are reported like any other. Call first thing in main().
void guardStandardDescriptors();

}  // namespace zq7tool
