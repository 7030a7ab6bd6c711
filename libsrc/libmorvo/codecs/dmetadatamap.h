// An image's metadata: an ordered map of text keys to text values. Numbers
// are stored as their printed text (C locale), a double to its 15
// significant digits and a float to its 7. Codecs add with insertTag (the first
// writer wins); setTag replaces.
#pragma once

#include "dstring.h"

#include <map>

class DMetadataMap {
public:
    using Map = std::map<DString, DString>;
    using const_iterator = Map::const_iterator;

    const_iterator begin() const { return m_tags.begin(); }
    const_iterator end() const { return m_tags.end(); }
    size_t size() const { return m_tags.size(); }
    bool empty() const { return m_tags.empty(); }
    void clear() { m_tags.clear(); }
    void removeTag(const DString &key) { m_tags.erase(key); }
    bool operator==(const DMetadataMap &other) const { return m_tags == other.m_tags; }

    bool hasKey(const DString &key) const;
    DString getTag(const DString &key, const DString &defaultValue = DString()) const;
    int getTagInt(const DString &key, int defaultValue = 0) const;
    double getTagDouble(const DString &key, double defaultValue = 0.0) const;

    DString keyOfValue(const DString &text) const;
    DString keyOfValue(const char *text) const { return keyOfValue(DString(text)); }
    DString keyOfValue(int value) const;
    DString keyOfValue(unsigned value) const;
    DString keyOfValue(double value) const;
    DString keyOfValue(float value) const;
    DString keyOfValuePrefix(const DString &text) const;
    DString keyOfValueSuffix(const DString &text) const;
    DString join(const DString &separator) const;

    void insertTag(const DString &key, const DString &value);
    // The same, taking the value over: a large one (a whole description)
    // is not copied again.
    void insertTag(const DString &key, DString &&value);
    void insertTag(const DString &key, const char *value) { insertTag(key, DString(value)); }
    void insertTag(const DString &key, int value);
    void insertTag(const DString &key, unsigned value);
    void insertTag(const DString &key, double value);
    void insertTag(const DString &key, float value);

    void setTag(const DString &key, const DString &value);
    void setTag(const DString &key, const char *value) { setTag(key, DString(value)); }
    void setTag(const DString &key, int value);
    void setTag(const DString &key, unsigned value);
    void setTag(const DString &key, double value);
    void setTag(const DString &key, float value);

    void insertTagsFrom(const DMetadataMap &other, const DString &prefix = DString());
    void setTagsFrom(const DMetadataMap &other, const DString &prefix = DString());
    void removeTagsWithPrefix(const DString &prefix);

    static DString readTextLine(const DString &text, size_t &position);
    void parseIni(const DString &text, const DString &separator, const DString &prefix = DString(),
                  const DString &stopSection = DString());

    // The texts numbers become as tag values.
    static DString numberText(int value);
    static DString numberText(unsigned value);
    static DString numberText(double value);
    static DString numberText(float value);

private:
    Map m_tags;
};
