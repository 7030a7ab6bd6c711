// What the video reader and writer share: their exception, the parameter
// map, and the process-wide FFmpeg glue (initialisation, log capture, error
// names, the format and codec lists).
#pragma once

#include <exception>
#include <map>
#include <set>
#include <string>

namespace VideoIO {

// A failure the caller can recover from; the message names the failed
// check, the function, the source file and the line. The reason is what a
// user is told: the check's sentence and, for a failed FFmpeg call, FFmpeg's
// own word for the error; empty for a check that has no sentence.
class VrRecoverableException : public virtual std::exception
{
public:
    explicit VrRecoverableException(std::string message, std::string reason = std::string())
        : m_message(std::move(message)), m_reason(std::move(reason))
    {
    }
    const char *what() const noexcept override { return m_message.c_str(); }
    const std::string &reason() const noexcept { return m_reason; }

private:
    std::string m_message;
    std::string m_reason;
};

// An unrecoverable error: handlers name it, nothing raises it.
class VrFatalError : public virtual std::exception
{
public:
    const char *what() const noexcept override { return "fatal video error"; }
};

class KeyValueMap : public std::map<std::string, std::string>
{
public:
    // Present and not empty.
    bool hasKey(const char *key) const;
    double parseFloat(const char *key) const;
    int parseInt(const char *key) const;
    // Both keys or neither; false for neither.
    bool intPairParse(const char *key1, int &a, const char *key2, int &b) const;
    bool fpsParse(int &num, int &denom) const;
};

// A frame rate given in millionths of a frame per second as a fraction of
// ints: over 1,000,000 while that fits (beyond 2147 frames per second it
// does not), else reduced, and rounded only when that is not enough.
void rateFromMicroHertz(double microHertz, int *num, int *denom);

void ffmpegInit();
// The name of a negative FFmpeg code; null for 0 or more.
const char *ffmpegErrorName(int code);
// FFmpeg's log since the last clear, at most 16,383 characters.
std::string ffmpegLogText();
void ffmpegLogClear();

const std::map<std::string, std::string> &ffmpegInputFormats();
const std::set<std::string> &ffmpegInputFormatNames();
const std::set<std::string> &ffmpegVideoDecoders();
const std::map<std::string, std::string> &ffmpegOutputFormats();
const std::set<std::string> &ffmpegOutputFormatNames();
const std::set<std::string> &ffmpegVideoEncoders();

// Message builders of the checks below.
[[noreturn]] void failCheck(const std::string &sentence, const char *condition, const char *function,
                            const char *file, int line);
[[noreturn]] void failFfmpegCheck(const std::string &sentence, const char *condition, int code,
                                  const char *function, const char *file, int line);
[[noreturn]] void failPlain(const std::string &sentence, const char *function, const char *file, int line);

} // namespace VideoIO

#define VR_CHECK(cond, sentence)                                                                  \
    do {                                                                                          \
        if (!(cond))                                                                              \
            ::VideoIO::failCheck((sentence), #cond, __PRETTY_FUNCTION__, __FILE__, __LINE__);      \
    } while (0)

// `call` is an FFmpeg call giving a code; negative is failure. The log
// capture is emptied first so the message carries only this call's log.
#define VR_FFCHECK(call, sentence)                                                                \
    do {                                                                                          \
        ::VideoIO::ffmpegLogClear();                                                              \
        const int vrCode_ = (call);                                                               \
        if (vrCode_ < 0)                                                                          \
            ::VideoIO::failFfmpegCheck((sentence), #call " >= 0", vrCode_, __PRETTY_FUNCTION__,   \
                                       __FILE__, __LINE__);                                       \
    } while (0)

#define VR_THROW(sentence) ::VideoIO::failPlain((sentence), __PRETTY_FUNCTION__, __FILE__, __LINE__)
