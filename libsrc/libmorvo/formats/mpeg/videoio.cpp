/*
 * Holds the glue the reader and writer share: a log callback feeding one locked capture, the
 * format and video codec lists, the exception builders behind VR_CHECK, VR_FFCHECK and VR_THROW,
 * and KeyValueMap's parsing. ffmpegInit installs the callback and builds the lists once, and every
 * list getter calls it first, so no list is read before it is complete. The capture is emptied
 * before each checked FFmpeg call and read when that call fails, so the thrown message carries
 * only that call's log and its first error.
 */
#include "videoio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace VideoIO {

namespace {

// Bounds one formatted message, the stored log text (one less, so 16,383 characters) and the first
// error.
constexpr size_t kLogBufferSize = 16384;

// FFmpeg logs from its own worker threads too, so the capture is locked.
struct LogCapture {
    std::mutex mutex;
    std::string text;
    // True when the next message begins a new line; only then does it get the context prefix.
    bool prefix = true;
    // The first error FFmpeg reported since the capture was emptied (the
    // cause; later ones tend to be its consequences), in its own words
    // without the context prefix, for the reason a user is given.
    std::string firstError;
    // True while firstError ends inside a line, so later fragments of that same line are still
    // appended to it.
    bool errorLineOpen = false;
};

LogCapture &logCapture()
{
    static LogCapture capture;
    return capture;
}

// Format maps pair a name with its long name, which is empty when FFmpeg gives none; decoders and
// encoders hold video codec names only.
struct Lists {
    std::map<std::string, std::string> inputFormats;
    std::set<std::string> inputNames;
    std::map<std::string, std::string> outputFormats;
    std::set<std::string> outputNames;
    std::set<std::string> decoders;
    std::set<std::string> encoders;
};

Lists &lists()
{
    static Lists l;
    return l;
}

void ffmpegLogCallback(void *context, int level, const char *format, va_list arguments)
{
    // FFmpeg levels grow with detail, so verbose and debug messages are dropped and warnings and
    // worse are kept.
    if (level >= AV_LOG_VERBOSE)
        return;
    char line[kLogBufferSize];
    size_t used = 0;
    LogCapture &capture = logCapture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    std::string lead;
    // By FFmpeg convention a logging context starts with a pointer to its AVClass, which names the
    // item.
    AVClass *cls = context ? *static_cast<AVClass **>(context) : nullptr;
    if (capture.prefix && cls) {
        // A new line from a named context is indented 23 spaces and tagged "[name @ address] "; a
        // continued line gets neither.
        lead.assign(23, ' ');
        const char *item = cls->item_name ? cls->item_name(context) : av_default_item_name(context);
        const int n = std::snprintf(line, sizeof line, "[%s @ %p] ", item ? item : "?", context);
        // snprintf returns the length it wanted, so clamping keeps used inside the buffer when the
        // tag was cut.
        used = n > 0 ? std::min<size_t>(size_t(n), sizeof line - 1) : 0;
    }
    // FFmpeg may build one line over several calls; a message containing a newline ends the line,
    // so only the message after it gets the prefix.
    capture.prefix = std::strchr(format, '\n') != nullptr;
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(line + used, sizeof line - used, format, copy);
    va_end(copy);
    // Error, fatal and panic levels are all at or below AV_LOG_ERROR. The text after the tag is
    // taken only for the first error, or to finish that error's open line, and firstError is
    // capped at 16,384 characters.
    if (level <= AV_LOG_ERROR && (capture.firstError.empty() || capture.errorLineOpen)) {
        const char *words = line + used;
        const size_t room = kLogBufferSize - std::min(capture.firstError.size(), kLogBufferSize);
        capture.firstError.append(words, std::min(std::strlen(words), room));
        capture.errorLineOpen = !capture.firstError.empty() && capture.firstError.back() != '\n';
    }
    lead += line;
    // Once the text holds 16,383 characters, later messages are dropped and earlier ones are kept;
    // with 16,380 stored, only 3 characters of the next line fit.
    const size_t room = kLogBufferSize - 1 - std::min(capture.text.size(), kLogBufferSize - 1);
    capture.text.append(lead, 0, std::min(room, lead.size()));
}

void buildLists()
{
    Lists &l = lists();
    void *it = nullptr;
    while (const AVOutputFormat *f = av_muxer_iterate(&it)) {
        if (std::strcmp(f->name, "000") <= 0)
            continue;
        // emplace keeps the first long name when a muxer name repeats; the demuxer loop below does
        // the same.
        l.outputFormats.emplace(f->name, f->long_name ? f->long_name : "");
        l.outputNames.insert(f->name);
    }
    it = nullptr;
    while (const AVInputFormat *f = av_demuxer_iterate(&it)) {
        if (std::strcmp(f->name, "000") <= 0)
            continue;
        l.inputFormats.emplace(f->name, f->long_name ? f->long_name : "");
        l.inputNames.insert(f->name);
    }
    // A name is listed when the first codec carrying it is a video codec.
    it = nullptr;
    std::map<std::string, bool> firstIsVideo;
    while (const AVCodec *c = av_codec_iterate(&it))
        firstIsVideo.emplace(c->name, c->type == AVMEDIA_TYPE_VIDEO);
    it = nullptr;
    while (const AVCodec *c = av_codec_iterate(&it)) {
        // Every codec name was seen in the first pass, so operator[] finds it rather than
        // inserting false.
        if (std::strcmp(c->name, "000") <= 0 || !firstIsVideo[c->name])
            continue;
        if (av_codec_is_encoder(c))
            l.encoders.insert(c->name);
        if (av_codec_is_decoder(c))
            l.decoders.insert(c->name);
    }
}

std::string messageTail(const char *function, const char *file, int line)
{
    // The function, file and line block that closes the messages of failCheck and failFfmpegCheck.
    return std::string("      Function       : ") + function + "\n      File           : " + file +
           "\n      Line           : " + std::to_string(line);
}

} // namespace

void ffmpegInit()
{
    static std::once_flag once;
    // call_once runs the setup once even when threads race, and later callers wait until it
    // finishes.
    std::call_once(once, [] {
        av_log_set_callback(ffmpegLogCallback);
        buildLists();
    });
}

std::string ffmpegLogText()
{
    LogCapture &capture = logCapture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    return capture.text;
}

void ffmpegLogClear()
{
    LogCapture &capture = logCapture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    // VR_FFCHECK calls this before each checked call, so firstError then belongs to that call.
    capture.text.clear();
    capture.firstError.clear();
    capture.errorLineOpen = false;
}

namespace {

std::string firstFfmpegError()
{
    LogCapture &capture = logCapture();
    std::lock_guard<std::mutex> lock(capture.mutex);
    std::string error = capture.firstError;
    // Trailing whitespace, such as the line's newline, is trimmed because the text goes into the
    // user's reason.
    while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())))
        error.pop_back();
    return error;
}

} // namespace

const char *ffmpegErrorName(int code)
{
    // A few codes are named; any other negative code gets a generic text, and zero or above gets
    // null.
    switch (code) {
    case -5: return "AVERROR_IO";
    case -12: return "AVERROR_NOMEM";
    case -22: return "AVERROR_UNKNOWN";
    case -33: return "AVERROR_NUMEXPECTED";
    case -40: return "AVERROR_NOTSUPP";
    case -42: return "AVERROR_NOFMT";
    default: return code >= 0 ? nullptr : "Unrecognized ffmpeg error code.";
    }
}

void failCheck(const std::string &sentence, const char *condition, const char *function, const char *file,
               int line)
{
    // The message is the sentence, a blank line, the failed condition, then the tail; with no
    // sentence it opens with a single newline. The reason is the sentence alone.
    std::string m = sentence.empty() ? "\n" : sentence + "\n\n";
    m += std::string("    Failed assertion : ") + condition + "\n";
    throw VrRecoverableException(m + messageTail(function, file, line), sentence);
}

void failFfmpegCheck(const std::string &sentence, const char *condition, int code, const char *function,
                     const char *file, int line)
{
    std::string m = sentence + "\n";
    m += std::string("    Failed assertion : ") + condition + "\n";
    const char *name = ffmpegErrorName(code);
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof reason);
    m += "      ffmpeg error " + std::to_string(code) + ": " + (name ? name : "") + " (" + reason + ")\n";
    const std::string log = ffmpegLogText();
    // The log captured since VR_FFCHECK emptied it, or a blank line when FFmpeg logged nothing.
    m += log.empty() ? "\n" : log;
    // FFmpeg's own report says more than the code does ("moov atom not
    // found", a protocol not allowed).
    const std::string said = firstFfmpegError();
    // The reason reads "sentence (description: first error)", or "sentence (description)" when no
    // error was logged; it stays empty when there is no sentence.
    throw VrRecoverableException(m + messageTail(function, file, line),
                                 sentence.empty() ? std::string()
                                                  : sentence + " (" + reason + (said.empty() ? "" : ": " + said) + ")");
}

void failPlain(const std::string &sentence, const char *function, const char *file, int line)
{
    // Unlike the other two builders, there is no failed condition: the sentence runs straight into
    // the function, file and line.
    throw VrRecoverableException(sentence + "    Function: " + function + "\n    File    : " + file +
                                     "\n    Line    : " + std::to_string(line),
                                 sentence);
}

// ---- parameters -------------------------------------------------------------

bool KeyValueMap::hasKey(const char *key) const
{
    const auto it = find(key);
    // An empty value counts as absent, so "fps=" is treated as not given.
    return it != end() && !it->second.empty();
}

double KeyValueMap::parseFloat(const char *key) const
{
    // at throws std::out_of_range when the key is missing; the callers in this file check hasKey
    // first.
    const std::string &text = at(key);
    char *endp = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &endp);
    const long consumed = long(endp - text.c_str());
    // The whole value must parse: "30fps" stops at position 2 and fails.
    VR_CHECK(*endp == '\0', "Invalid character at position " + std::to_string(consumed) + " in \"" + text +
                                "\" when attempting to extract a double value.");
    VR_CHECK(!(v == HUGE_VAL && errno == ERANGE), "Overflow error in parsing \"" + text + "\".");
    // strtod returns 0 with ERANGE for a value too small for a double.
    VR_CHECK(!(v == 0 && errno == ERANGE), "Underflow error in parsing \"" + text + "\".");
    return v;
}

int KeyValueMap::parseInt(const char *key) const
{
    const std::string &text = at(key);
    char *endp = nullptr;
    errno = 0;
    // Base 0 accepts C prefixes: "0x1E" is 30 and "010" is 8.
    const long v = std::strtol(text.c_str(), &endp, 0);
    const std::string what = std::string(key) + "'s value of " + text + " to an integer.";
    VR_CHECK(errno != EINVAL, "Could not convert " + what);
    // The explicit bounds catch values that fit a 64-bit long but not an int, such as 3000000000.
    VR_CHECK(errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX,
             "Out-of-range error when attempting to convert " + what);
    VR_CHECK(*endp == '\0', "Parse error at character " + std::to_string(endp - text.c_str()) +
                                " when attempting to convert " + what);
    return int(v);
}

bool KeyValueMap::intPairParse(const char *key1, int &a, const char *key2, int &b) const
{
    // When only one key of a pair is given the check throws; when neither is given nothing is
    // parsed and a and b keep their values.
    const int present = int(hasKey(key1)) + int(hasKey(key2));
    if (present == 0)
        return false;
    VR_CHECK(present == 2, std::string("Either both or neither of \"") + key1 + "\" and \"" + key2 +
                               "\" must be supplied.");
    a = parseInt(key1);
    b = parseInt(key2);
    return true;
}

void rateFromMicroHertz(double microHertz, int *num, int *denom)
{
    // Fractions of a microhertz are dropped; NaN and the infinities give 0 over 1,000,000.
    const double micro = std::trunc(microHertz);
    *denom = 1000000;
    if (!std::isfinite(micro)) {
        *num = 0;
        return;
    }
    // At 30 fps the value is 30,000,000, which fits, so the rate is 30000000/1000000.
    if (micro >= INT_MIN && micro <= INT_MAX) {
        *num = int(micro);
        return;
    }
    // At 3000 fps the value is 3e9, past INT_MAX. Clamping keeps the int64 cast in range, and
    // av_reduce gives 3000/1, approximating only when the reduced terms still exceed INT_MAX.
    const int64_t wide = int64_t(std::clamp(micro, -9.2e18, 9.2e18));
    av_reduce(num, denom, wide, 1000000, INT_MAX);
}

bool KeyValueMap::fpsParse(int &num, int &denom) const
{
    // A float key wins over the integer pairs, and framesPerSecond wins over fps; "29.97" gives
    // 29970000/1000000.
    const char *key = hasKey("framesPerSecond") ? "framesPerSecond" : hasKey("fps") ? "fps" : nullptr;
    if (key) {
        rateFromMicroHertz(parseFloat(key) * 1000000, &num, &denom);
        return true;
    }
    // || stops at the first pair present, so framesPerSecond_num/_denom wins over fpsNum/fpsDenom;
    // with neither pair given the result is false and num and denom keep their values.
    return intPairParse("framesPerSecond_num", num, "framesPerSecond_denom", denom) ||
           intPairParse("fpsNum", num, "fpsDenom", denom);
}

// ---- lists --------------------------------------------------------------------

const std::map<std::string, std::string> &ffmpegInputFormats() { return ffmpegInit(), lists().inputFormats; }
// Each getter runs ffmpegInit first through the comma operator; the references stay valid because
// the lists are a function-local static.
const std::set<std::string> &ffmpegInputFormatNames() { return ffmpegInit(), lists().inputNames; }
const std::set<std::string> &ffmpegVideoDecoders() { return ffmpegInit(), lists().decoders; }
const std::map<std::string, std::string> &ffmpegOutputFormats() { return ffmpegInit(), lists().outputFormats; }
const std::set<std::string> &ffmpegOutputFormatNames() { return ffmpegInit(), lists().outputNames; }
const std::set<std::string> &ffmpegVideoEncoders() { return ffmpegInit(), lists().encoders; }

} // namespace VideoIO
