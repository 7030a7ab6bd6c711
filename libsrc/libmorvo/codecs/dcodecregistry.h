// The image library's entry point to the file formats: every codec's
// descriptor in a fixed order (which is also the order in which codecs are
// asked to recognise a file), the format listings for dialogs and help
// texts, one-shot loads and writes, and one open read or write session.
//
// Failures come back as non-zero results; each also reaches the `error`
// callback as a text, prefixed with the quoted file name where there is
// one. A codec that fails without saying why gets a generic text from the
// registry, so a caller with an error callback always learns of a failure.
#pragma once

#include "codec_interface.h"

#include <cstdint>
#include <string>
#include <vector>

// A client's stream handle and its procedures. Reading needs `stream`,
// `read` and `seek`; writing needs `stream`, `write`, `seek` and `flush`.
// Procedures a use does not need may stay null.
struct CodecClientStream {
    void *stream = nullptr;
    ClientReadProc read = nullptr;
    ClientWriteProc write = nullptr;
    ClientFlushProc flush = nullptr;
    ClientSeekProc seek = nullptr;
    ClientSizeProc size = nullptr;
    ClientTellProc tell = nullptr;
    ClientEofProc eof = nullptr;
    ClientCloseProc close = nullptr;
};

struct MemoryFile;

// The client procedures over a memory file, for a session on bytes in memory.
CodecClientStream memoryFileClient(MemoryFile *file);

enum class CodecFormatFlag { Read, Write, WriteMultiPage };

class DCodecRegistry {
public:
    DCodecRegistry();
    virtual ~DCodecRegistry();
    DCodecRegistry(const DCodecRegistry &) = delete;
    DCodecRegistry &operator=(const DCodecRegistry &) = delete;

    // Copied into every session the registry prepares; none by default.
    CodecProgressProc progress;
    CodecErrorProc error;
    CodecAbortProc abortTest;

    // ---- codecs and detection ----------------------------------------------
    void registerCodec(const CodecDescriptor *descriptor);
    int codecCount() const;
    const CodecDescriptor *descriptorAt(int index) const;
    const uint8_t *magicBuffer() const { return m_magic.data(); }
    unsigned magicBufferSize() const { return static_cast<unsigned>(m_magic.size()); }
    // Fill the magic buffer with a file's or stream's leading bytes, zeros
    // after its end. 0 on success; a file is read only when it is a regular
    // one (codecOpenReadFile), else 1 with the reason.
    int readMagicFromFile(const std::string &fileName, std::string *reason = nullptr);
    int readMagicFromStream(const CodecClientStream &client);
    // The first codec, in registration order, that recognises the magic
    // buffer; -1 when none does.
    int detectFormat() const;

    // ---- look-ups (short names compared without regard to case) -----------
    void findFormat(const std::string &shortName, int *codecIndex, int *entryIndex) const;
    const CodecFormatEntry *findFormatEntry(const std::string &shortName) const;
    bool hasFormat(const std::string &shortName) const;
    bool canRead(const std::string &shortName) const;
    bool canWrite(const std::string &shortName) const;
    bool canWriteMultiPage(const std::string &shortName) const;
    bool canWriteBitDepth(const std::string &shortName, unsigned bits) const;
    std::vector<std::string> formatNamesByFlag(CodecFormatFlag flag) const;

    // ---- listings --------------------------------------------------------
    std::string allExtensions() const;
    static std::string barsToFilterPattern(const std::string &text);
    std::string filterForAllFormats() const;
    std::string filterForReading() const;
    std::string filterForWriting() const;
    std::string filterForMultiPageWriting() const;
    std::string filterForFormat(const std::string &shortName) const;
    std::string extensionsOf(const std::string &shortName) const;
    std::string firstExtensionOf(const std::string &shortName) const;
    std::string formatsHtml() const;
    std::string formatsText() const;
    std::string formatsXml() const;

    // ---- one-shot operations (0 on success) --------------------------------
    int loadImage(const CodecClientStream &client, const std::string &fileName, RasterPlanes *planes,
                  unsigned page);
    int loadImage(const std::string &fileName, RasterPlanes *planes, unsigned page = 0);
    int writeImage(const CodecClientStream &client, const std::string &fileName, const RasterPlanes *planes,
                   const std::string &format, uint8_t quality, const CodecTagList *tags,
                   const std::string &options);
    int writeImage(const std::string &fileName, const RasterPlanes *planes, const std::string &format,
                   uint8_t quality, const CodecTagList *tags = nullptr);
    // Quality 100, as the image class writes.
    int writeImage(const std::string &fileName, const RasterPlanes *planes, const std::string &format,
                   const std::string &options);
    int loadPreview(const std::string &fileName, RasterPlanes *planes, unsigned x, unsigned y, unsigned width,
                    unsigned height, unsigned previewWidth, unsigned previewHeight);
    int loadPreview(const std::string &fileName, RasterPlanes *planes, unsigned previewWidth,
                    unsigned previewHeight);
    // Page 0 of an image held in memory, under the file name "buffer.dat".
    int loadImageFromMemory(const uint8_t *bytes, uint64_t count, RasterPlanes *planes);
    // The bytes of a one-page file; empty when the write failed.
    std::vector<uint8_t> writeImageToMemory(const RasterPlanes *planes, const std::string &format,
                                            uint8_t quality = 100, const CodecTagList *tags = nullptr);

    // ---- the open session ------------------------------------------------
    int sessionStartRead(const CodecClientStream &client, const std::string &fileName, const std::string &format);
    // An empty format name means: detect it.
    int sessionStartRead(const std::string &fileName, const std::string &format = {});
    int sessionStartReadRaw(const CodecClientStream &client, const std::string &fileName, int64_t headerOffset,
                            bool bigEndian);
    int sessionStartReadRaw(const std::string &fileName, int64_t headerOffset, bool bigEndian);
    int sessionStartWrite(const CodecClientStream &client, const std::string &fileName, const std::string &format,
                          const std::string &options);
    int sessionStartWrite(const std::string &fileName, const std::string &format, const std::string &options = {});
    virtual void sessionClose();
    bool sessionIsOpen() const { return m_sessionOpen; }
    unsigned sessionPageCount();
    int sessionReadPage(RasterPlanes *planes, unsigned page);
    int sessionWritePage(const RasterPlanes *planes, unsigned page);
    // The session's raw metadata items; null when no session is open.
    const CodecTagList *sessionReadMetadata(unsigned page, int group, int id, int type);
    std::string sessionMetadataText();
    int sessionPreview(RasterPlanes *planes, unsigned x, unsigned y, unsigned width, unsigned height,
                       unsigned previewWidth, unsigned previewHeight);
    int sessionPreview(RasterPlanes *planes, unsigned previewWidth, unsigned previewHeight);
    int sessionCodecIndex() const;
    int sessionSubFormat() const;
    unsigned sessionCurrentPage() const;
    // Empty when no session is open.
    std::string sessionCodecName() const;
    std::string sessionFormatName() const;
    bool isSessionCodec(const std::string &name) const;
    bool isSessionFormat(const std::string &name) const;
    void setSessionQuality(uint8_t quality);

protected:
    std::vector<uint8_t> m_magic;
    bool m_sessionOpen = false;
    CodecSession m_session;
    int m_codecIndex = 0;
    int m_subFormatIndex = 0;
    unsigned m_currentPage = 0;
    std::string m_sessionFileName;
    std::string m_sessionOptions;
    std::vector<const CodecDescriptor *> m_codecs;

private:
    struct PreviewRegion;

    int fail(const std::string &fileName, const char *format, ...) __attribute__((format(printf, 3, 4)));
    CodecErrorProc countingError();
    int checked(int result, unsigned reportsBefore, const std::string &fileName, const char *what);
    int readMagic(const CodecClientStream &client, const std::string &fileName);
    int codecForFormat(const std::string &format, const std::string &fileName, int *codecIndex, int *entryIndex,
                       bool forWriting);
    int detectCodec(const CodecClientStream &client, const std::string &fileName);
    void fillSession(CodecSession &session, const CodecClientStream &client, const char *fileName, int mode);
    std::string filterLine(const CodecFormatEntry &entry) const;
    std::string filterFor(CodecFormatFlag flag) const;
    int preview(const CodecDescriptor *codec, CodecSession &session, RasterPlanes *planes,
                const PreviewRegion *region, unsigned previewWidth, unsigned previewHeight);
    int previewFile(const std::string &fileName, RasterPlanes *planes, const PreviewRegion *region,
                    unsigned previewWidth, unsigned previewHeight);
    int previewSession(RasterPlanes *planes, const PreviewRegion *region, unsigned previewWidth,
                       unsigned previewHeight);

    unsigned m_errorReports = 0;
};
