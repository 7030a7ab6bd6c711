// Lays out small classic TIFF files entry by entry, so a test can build
// exactly the damage it is about (loops, counts, offsets, types).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace tifftest {

class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : m_big(bigEndian)
    {
        m_bytes = bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
        m_bytes += QByteArray(4, '\0');
    }

    // Appends bytes now (word aligned) and returns their offset.
    uint32_t blob(const QByteArray &bytes)
    {
        if (m_bytes.size() % 2)
            m_bytes += '\0';
        const auto at = static_cast<uint32_t>(m_bytes.size());
        m_bytes += bytes;
        return at;
    }

    // One entry with its values already in the file's byte order.
    void raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, const QByteArray &data)
    {
        ifdAt(ifd)[tag] = Entry{type, count, data};
    }
    void shorts(int ifd, uint16_t tag, const std::vector<uint16_t> &values)
    {
        QByteArray d;
        for (uint16_t v : values)
            d += u16(v);
        raw(ifd, tag, 3, static_cast<uint32_t>(values.size()), d);
    }
    void longs(int ifd, uint16_t tag, const std::vector<uint32_t> &values)
    {
        QByteArray d;
        for (uint32_t v : values)
            d += u32(v);
        raw(ifd, tag, 4, static_cast<uint32_t>(values.size()), d);
    }
    void ascii(int ifd, uint16_t tag, const QByteArray &text)
    {
        raw(ifd, tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0');
    }

    // An 8-bit grey page of w x h in one uncompressed strip.
    void greyPage(int ifd, uint32_t w, uint32_t h, const QByteArray &pixels)
    {
        const uint32_t at = blob(pixels);
        longs(ifd, 256, {w});
        longs(ifd, 257, {h});
        shorts(ifd, 258, {8});
        shorts(ifd, 259, {1});
        shorts(ifd, 262, {1});
        longs(ifd, 273, {at});
        shorts(ifd, 277, {1});
        longs(ifd, 278, {h});
        longs(ifd, 279, {static_cast<uint32_t>(pixels.size())});
    }

    // Writes the directories one after the other, linked in order, and
    // returns the file. `next` overrides a directory's next offset.
    QByteArray finish(const std::map<int, uint32_t> &next = {})
    {
        // Values that do not fit in an entry go before the directories.
        for (auto &ifd : m_ifds)
            for (auto &[tag, e] : ifd)
                if (e.data.size() > 4)
                    e.offset = blob(e.data);
        if (m_bytes.size() % 2)
            m_bytes += '\0';
        std::vector<uint32_t> offsets;
        uint32_t at = static_cast<uint32_t>(m_bytes.size());
        for (const auto &ifd : m_ifds) {
            offsets.push_back(at);
            at += 2 + 12 * static_cast<uint32_t>(ifd.size()) + 4;
        }
        m_ifdOffsets = offsets;
        for (size_t i = 0; i < m_ifds.size(); ++i) {
            m_bytes += u16(static_cast<uint16_t>(m_ifds[i].size()));
            for (const auto &[tag, e] : m_ifds[i]) {
                m_bytes += u16(tag) + u16(e.type) + u32(e.count);
                if (e.data.size() > 4)
                    m_bytes += u32(e.offset);
                else
                    m_bytes += e.data + QByteArray(4 - e.data.size(), '\0');
            }
            uint32_t link = i + 1 < m_ifds.size() ? offsets[i + 1] : 0;
            if (auto it = next.find(static_cast<int>(i)); it != next.end())
                link = it->second;
            m_bytes += u32(link);
        }
        const QByteArray first = u32(offsets.empty() ? 0 : offsets.front());
        m_bytes.replace(4, 4, first);
        return m_bytes;
    }

    uint32_t ifdOffset(int i) const { return m_ifdOffsets.at(static_cast<size_t>(i)); }

    QByteArray u16(uint16_t v) const
    {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        return m_big ? QByteArray{b + 1, 1} + QByteArray{b, 1} : QByteArray(b, 2);
    }
    QByteArray u32(uint32_t v) const
    {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[m_big ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
        return b;
    }

private:
    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        QByteArray data;
        uint32_t offset = 0;
    };
    std::map<uint16_t, Entry> &ifdAt(int i)
    {
        if (static_cast<size_t>(i) >= m_ifds.size())
            m_ifds.resize(static_cast<size_t>(i) + 1);
        return m_ifds[static_cast<size_t>(i)];
    }

    bool m_big;
    QByteArray m_bytes;
    std::vector<std::map<uint16_t, Entry>> m_ifds;
    std::vector<uint32_t> m_ifdOffsets;
};

} // namespace tifftest
