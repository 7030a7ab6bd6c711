// Where the planes of an OME-TIFF stack lie. DimensionOrder numbers the
// planes; TiffData elements put runs of them in directories, from a first
// (z, c, t) on, in this file or in another file of a multi-file set that
// lies in the same folder. A description whose TiffData say no more than
// "all planes from the first directory on" keeps no runs: the number is
// the directory. Planes that no TiffData places are in no file.
//
// A set is one description and many files: the description is read once,
// by the file opened, and the other files are opened as plain pages when
// a plane of theirs is read, as many kept open as a page needs. Each file's
// directories are walked once: opened again, a file reads its header and
// the directory asked for, nothing else.
#include "tiff_private.h"

#include "filebudget.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using omexml::Document;
constexpr size_t npos = Document::npos;

enum Axis { C, Z, T };

// The three axes after X and Y, fastest first; an absent or unknown order
// is the format's default, XYCZT.
void orderOf(const std::string &dimensionOrder, Axis axes[3])
{
    static const struct {
        const char *name;
        Axis axes[3];
    } kOrders[] = {{"XYCT", {C, T, Z}}, {"XYZC", {Z, C, T}}, {"XYZT", {Z, T, C}},
                   {"XYTC", {T, C, Z}}, {"XYTZ", {T, Z, C}}};
    for (const auto &o : kOrders)
        if (dimensionOrder.compare(0, 4, o.name) == 0) {
            std::copy(o.axes, o.axes + 3, axes);
            return;
        }
    axes[0] = C, axes[1] = Z, axes[2] = T;
}

// The sizes of the planes' axes: C counts directories, so a page whose
// channels are the samples of one directory has one.
void sizesOf(const TiffCodecParams *p, uint64_t sizes[3])
{
    sizes[C] = p->ome.interleaved ? 1 : std::max(1u, p->ome.channels);
    sizes[Z] = std::max(1u, p->info.zSize);
    sizes[T] = std::max(1u, p->info.tSize);
}

uint64_t planeNumber(const std::string &dimensionOrder, const uint64_t sizes[3], const uint64_t at[3])
{
    Axis axes[3];
    orderOf(dimensionOrder, axes);
    return at[axes[0]] + sizes[axes[0]] * (at[axes[1]] + sizes[axes[1]] * at[axes[2]]);
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool hasAttribute(const Document &doc, size_t element, const char *name)
{
    return !doc.attribute(element, name).empty();
}

// A whole number from an attribute; false for an absent, negative or
// unreadable one.
bool number(const Document &doc, size_t element, const char *name, uint64_t *value)
{
    const std::string text = trimmed(doc.attribute(element, name));
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoull(text);
    return true;
}

std::string baseName(const char *path)
{
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : path ? path : "";
}

// "a", "b", "c" and 57 more: the first few of many names.
std::string someNames(const std::vector<std::string> &names)
{
    const size_t shown = names.size() > 4 ? 3 : names.size();
    std::string text;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += i + 1 == shown && shown == names.size() ? " and " : ", ";
        text += '"' + names[i] + '"';
    }
    if (shown < names.size())
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The real folder of a file, its links followed; empty with errno set
// when it cannot be found.
std::string realFolderOf(const char *path)
{
    char resolved[PATH_MAX];
    if (!path || !::realpath(path, resolved))
        return {};
    const std::string real = resolved;
    const size_t slash = real.rfind('/');
    return slash == 0 ? "/" : real.substr(0, slash);
}

// A name as the folder holds it: "./b.tif" and "sub/../b.tif" are
// "b.tif", "raw/./b.tif" is "raw/b.tif" (a file in a folder of the set's
// folder). Empty for a name that leaves the folder (from its root or above
// it) or that a writer meant for another system's folders.
std::string localName(const std::string &name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos)
        return {};
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= name.size()) {
        const size_t slash = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, slash - at);
        if (part == "..") {
            if (parts.empty())
                return {};
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string local;
    for (const std::string &part : parts)
        local += (local.empty() ? "" : "/") + part;
    return local;
}

// The files a description names, found by their names. This file goes by
// its name and, opened through a link, by the name the link leads to.
struct SetFiles {
    std::string ownName, ownRealName, ownId;
    std::map<std::string, uint32_t> byName;
};

// The file that holds a TiffData's planes: this one without a UUID, with
// this file's own UUID or its own name; else the file the UUID names.
uint32_t fileOf(const Document &doc, size_t tiffData, SetFiles &set, TiffOmeRecord &ome)
{
    const size_t uuid = doc.findIn(tiffData, "UUID");
    if (uuid == npos)
        return 0;
    const std::string id = trimmed(doc.text(uuid));
    const std::string name = doc.attribute(uuid, "FileName");
    const std::string local = localName(name);
    if ((!id.empty() && id == set.ownId) || (!local.empty() && (local == set.ownName || local == set.ownRealName)))
        return 0;
    const std::string key = name.empty() ? id : local.empty() ? name : local;
    const auto known = set.byName.find(key);
    if (known != set.byName.end())
        return known->second;
    TiffOmeFile file;
    file.name = name.empty() ? id : name;
    file.local = local;
    if (name.empty())
        file.problem = "is named by no file name";
    else if (local.empty())
        file.problem = "is refused: the name leaves the folder";
    ome.files.push_back(std::move(file));
    set.byName.emplace(key, uint32_t(ome.files.size()));
    return uint32_t(ome.files.size());
}

// Puts a run over whatever earlier runs held its planes: a later TiffData
// wins, as in other readers.
void place(std::map<uint64_t, TiffOmeRun> &runs, const TiffOmeRun &run)
{
    const uint64_t end = run.first + run.count;
    auto it = runs.lower_bound(run.first);
    if (it != runs.begin()) {
        auto before = std::prev(it);
        const uint64_t beforeEnd = before->first + before->second.count;
        if (beforeEnd > run.first) {
            before->second.count = run.first - before->first;
            if (beforeEnd > end) {
                TiffOmeRun tail = before->second;
                tail.directory += end - tail.first;
                tail.count = beforeEnd - end;
                tail.first = end;
                runs.emplace(end, tail);
            }
            if (before->second.count == 0)
                runs.erase(before);
        }
    }
    while (it != runs.end() && it->first < end) {
        const uint64_t itEnd = it->first + it->second.count;
        if (itEnd > end) {
            TiffOmeRun tail = it->second;
            tail.directory += end - tail.first;
            tail.count = itEnd - end;
            tail.first = end;
            runs.erase(it);
            runs.emplace(end, tail);
            break;
        }
        it = runs.erase(it);
    }
    runs.emplace(run.first, run);
}

// Files renamed after they were written, without a UUID of their own,
// whose TiffData still name them by their old names, none of which is
// beside this file. Nothing in the file says which of them it is: that its
// directories would hold the planes of one of them is no proof. So the
// stack is given up for the file's own pages in the order it holds them,
// as other readers give up a set whose files all are missing; the reason
// is returned. A description that names one file alone, whose planes fill
// this file's directories, has no other file this one could be: the file
// is that one, renamed, and its planes read in their place.
std::string keepRenamedFile(const CodecSession *s, TiffCodecParams *p, const SetFiles &set,
                            std::map<uint64_t, TiffOmeRun> &runs)
{
    TiffOmeRecord &ome = p->ome;
    if (!set.ownId.empty() || ome.files.empty() || runs.empty() || !s || !s->fileName)
        return {};
    uint64_t planes = 0;
    bool fits = true;
    for (const auto &r : runs) {
        if (r.second.file == 0)
            return {};
        planes += r.second.count;
        fits = fits && r.second.directory + r.second.count <= p->directories;
    }
    for (const TiffOmeFile &f : ome.files)
        if (!f.problem.empty())
            return {};
    const std::string folder = realFolderOf(s->fileName);
    if (folder.empty())
        return {};
    std::vector<std::string> names;
    for (const TiffOmeFile &f : ome.files) {
        struct stat there {};
        if (::lstat((folder + '/' + f.local).c_str(), &there) == 0 || errno != ENOENT)
            return {};
        names.push_back(f.name);
    }
    if (ome.files.size() == 1 && fits && planes == p->directories) {
        for (auto &r : runs)
            r.second.file = 0;
        ome.files.clear();
        return {};
    }
    runs.clear();
    ome.files.clear();
    return "None of the files the description names (" + someNames(names) +
           ") is in the folder, and nothing in this file says which of them it is: its pages are read in the "
           "order it holds them";
}

} // namespace

void tiffOmeReadPlacement(CodecSession *s, TiffCodecParams *p, size_t pixels)
{
    TiffOmeRecord &ome = p->ome;
    const Document &doc = ome.description;
    ome.runs.clear();
    ome.files.clear();
    ome.plainPages.clear();
    ome.describingDirectory = 0;
    uint64_t sizes[3];
    sizesOf(p, sizes);
    const unsigned __int128 total128 = (unsigned __int128)sizes[C] * sizes[Z] * sizes[T];
    const uint64_t total = total128 > UINT64_MAX / 2 ? UINT64_MAX / 2 : uint64_t(total128);
    SetFiles set{baseName(s ? s->fileName : nullptr), {}, trimmed(doc.attribute(0, "UUID")), {}};
    char real[PATH_MAX];
    if (s && s->fileName && ::realpath(s->fileName, real))
        set.ownRealName = baseName(real);
    // A file cut short held more than it holds now: the planes its
    // description gives it past its end are blank, not left out.
    const bool cutShort = p->directoryList && p->directoryList->cutShort();
    std::map<uint64_t, TiffOmeRun> runs;
    bool anyTiffData = false;
    for (size_t q = doc.findIn(pixels, "TiffData"); q != npos; q = doc.find("TiffData", q + 1, doc[pixels].end)) {
        if (doc[q].parent != pixels)
            continue;
        anyTiffData = true;
        TiffOmeRun run;
        const bool hasIfd = hasAttribute(doc, q, "IFD");
        if (hasIfd && !number(doc, q, "IFD", &run.directory))
            continue;
        uint64_t at[3] = {0, 0, 0};
        const char *firsts[3] = {"FirstC", "FirstZ", "FirstT"};
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            if (hasAttribute(doc, q, firsts[a]) && (!number(doc, q, firsts[a], &at[a]) || at[a] >= sizes[a]))
                inside = false;
        // A first plane outside the stack places nothing.
        if (!inside)
            continue;
        run.first = planeNumber(ome.dimensionOrder, sizes, at);
        if (run.first >= total)
            continue;
        run.file = fileOf(doc, q, set, ome);
        // Without PlaneCount: one plane when the IFD is named, else all
        // the file holds from there.
        uint64_t count = 0;
        const bool counted = number(doc, q, "PlaneCount", &count) || number(doc, q, "NumPlanes", &count);
        if (!counted)
            count = hasIfd ? 1 : total;
        // "All the file holds" is what this file holds, and all the stack's
        // planes from there on when it was cut short. Planes a TiffData
        // counts past the file's end are placed, and blank: the file ends
        // before them.
        if (run.file == 0 && !counted && !hasIfd && !cutShort)
            count = run.directory < p->directories ? std::min<uint64_t>(count, p->directories - run.directory) : 0;
        run.count = std::min(count, total - run.first);
        if (run.count > 0)
            place(runs, run);
    }
    // Without TiffData, DimensionOrder alone places the planes in this
    // file's directories: in a file cut short, every plane of the stack.
    if (!anyTiffData && cutShort && total > 0)
        place(runs, TiffOmeRun{0, total, 0, 0});
    ome.plainPages = keepRenamedFile(s, p, set, runs);
    if (!ome.plainPages.empty())
        return;
    // This file's directories from the first on, for every plane, all of
    // them listed with their data in the file: what DimensionOrder says
    // alone, so no runs.
    const TiffDirectoryList *list = p->directoryList.get();
    uint64_t inOrder = 0;
    for (const auto &r : runs)
        inOrder += r.second.file == 0 && r.second.directory == r.second.first && list &&
                           list->wholeIn(r.second.directory, r.second.count) == r.second.count
                       ? r.second.count
                       : 0;
    if (inOrder == total) {
        ome.files.clear();
        return;
    }
    ome.runs.reserve(runs.size());
    for (const auto &r : runs)
        ome.runs.push_back(r.second);
    const auto own = std::find_if(ome.runs.begin(), ome.runs.end(), [](const TiffOmeRun &r) { return r.file == 0; });
    if (own != ome.runs.end())
        ome.describingDirectory = unsigned(std::min<uint64_t>(own->directory, UINT_MAX));
}

uint64_t tiffOmePlaneNumber(const TiffCodecParams *p, unsigned page, unsigned channel)
{
    uint64_t sizes[3];
    sizesOf(p, sizes);
    const uint64_t at[3] = {p->ome.interleaved ? 0 : channel, page % sizes[Z], page / sizes[Z]};
    return planeNumber(p->ome.dimensionOrder, sizes, at);
}

TiffOmePlace tiffOmePlace(const TiffCodecParams *p, unsigned page, unsigned channel)
{
    const uint64_t plane = tiffOmePlaneNumber(p, page, channel);
    const std::vector<TiffOmeRun> &runs = p->ome.runs;
    if (runs.empty())
        return {true, 0, plane};
    auto it = std::upper_bound(runs.begin(), runs.end(), plane,
                               [](uint64_t n, const TiffOmeRun &r) { return n < r.first; });
    if (it == runs.begin() || plane - std::prev(it)->first >= std::prev(it)->count)
        return {false, 0, 0};
    --it;
    return {true, it->file, it->directory + (plane - it->first)};
}

namespace {

// An open that fails for want of a descriptor or memory, or is interrupted,
// may well succeed later.
bool mayPass(int error)
{
    return error == EMFILE || error == ENFILE || error == EINTR || error == ENOMEM || error == EAGAIN;
}

// A member's session, closed once the last holder lets it go.
struct MemberSession {
    std::string path;
    CodecSession session;
    MemberSession() { initCodecSession(&session); }
    ~MemberSession() { tiffGetCodecDescriptor()->close(&session); }
    MemberSession(const MemberSession &) = delete;
    MemberSession &operator=(const MemberSession &) = delete;
};

struct Refusal {
    std::string why;
    bool lasting = true;
};

// The folder the set lies in: that of the file opened, its links followed
// (a link to one file of a set finds the others beside the file it leads
// to, as other readers do). Found once.
bool setFolder(const CodecSession *s, TiffOmeMembers &m, Refusal *refusal)
{
    if (!m.folder.empty())
        return true;
    m.folder = realFolderOf(s->fileName);
    if (m.folder.empty()) {
        *refusal = {std::string("cannot be found: the folder cannot be read (") + std::strerror(errno) + ")",
                    !mayPass(errno)};
        return false;
    }
    return true;
}

// A link whose file is not there that git-annex made: a file whose
// content is kept under .git/annex/objects (annex/objects in a bare
// repository), not fetched into this copy.
bool annexNotFetched(const std::string &path)
{
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0 || !S_ISLNK(there.st_mode) || ::stat(path.c_str(), &there) == 0 ||
        errno != ENOENT)
        return false;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 && std::string(target, size_t(length)).find("annex/objects/") != std::string::npos;
}

// Why a member named `name` is not in the set's folder: missing; or a
// git-annex file not fetched, in the set's folder or beside the link the
// file opened was reached through, where the user keeps the set (absent,
// and "git annex get" there fetches it); or another link whose file is not
// there; or in the folder the file opened was reached from through its
// link, which is not where a set's files are looked for.
std::string whyAbsent(const CodecSession *s, const TiffOmeMembers &m, const std::string &name)
{
    const std::string opened = s->fileName ? s->fileName : "";
    const size_t slash = opened.rfind('/');
    const std::string from = slash == std::string::npos ? "." : slash == 0 ? "/" : opened.substr(0, slash);
    char resolved[PATH_MAX];
    const bool elsewhere = ::realpath(from.c_str(), resolved) && m.folder != resolved;
    for (const std::string &folder : {m.folder, elsewhere ? std::string(resolved) : std::string()})
        if (!folder.empty() && annexNotFetched(folder + '/' + name))
            return "is absent, not fetched by git-annex (\"git annex get\" in \"" + folder +
                   "\" fetches what is missing)";
    struct stat there {};
    if (::lstat((m.folder + '/' + name).c_str(), &there) == 0 && S_ISLNK(there.st_mode))
        return "is a link to a file that is not there";
    if (elsewhere && ::lstat((from + '/' + name).c_str(), &there) == 0)
        return "is not beside the file \"" + baseName(s->fileName) + "\" leads to, in \"" + m.folder +
               "\": a set's files are looked for there, not beside the link in \"" + resolved + '"';
    return "is missing";
}

// The real path of a member, which must lie in the set's folder or a
// folder of it: a link among the set's files is followed, one that leads
// out of the folder is refused.
bool memberPath(const CodecSession *s, TiffOmeMembers &m, const std::string &name, std::string *real,
                Refusal *refusal)
{
    if (!setFolder(s, m, refusal))
        return false;
    char resolved[PATH_MAX];
    const std::string folder = m.folder == "/" ? std::string() : m.folder;
    if (!::realpath((folder + '/' + name).c_str(), resolved)) {
        const int error = errno;
        *refusal = error == ENOENT || error == ENOTDIR ? Refusal{whyAbsent(s, m, name), true}
                                                     : Refusal{std::string("cannot be opened: ") + std::strerror(error),
                                                               !mayPass(error)};
        return false;
    }
    *real = resolved;
    if (real->compare(0, folder.size() + 1, folder + '/') != 0) {
        *refusal = {"is refused: it leads out of the folder, to \"" + *real + '"', true};
        return false;
    }
    return true;
}

// Opens a member by the program's rule for what it reads: a regular file,
// never a wait. With `known` directories, only its header is read.
std::shared_ptr<CodecSession> openMember(const CodecSession *s, TiffOmeMembers &m, const TiffOmeFile &f,
                                         Refusal *refusal)
{
    // Where the file was found when it was first opened, checked then.
    std::string real = f.real;
    if (real.empty() && !memberPath(s, m, f.local, &real, refusal))
        return nullptr;
    CodecReadFile file = codecOpenReadFile(real.c_str(), false);
    if (!file.file) {
        if (file.error == 0)
            *refusal = {"is refused: " + file.reason, true};
        else if (file.error == ENOENT)
            *refusal = {"is missing", true};
        else
            *refusal = {"cannot be opened: " + file.reason, !mayPass(file.error)};
        return nullptr;
    }
    auto member = std::make_shared<MemberSession>();
    member->path = real;
    CodecSession *session = &member->session;
    session->fileName = member->path.c_str();
    std::string reason;
    session->error = [&reason](int, const char *text) {
        reason = text ? text : "";
        return 0;
    };
    const int opened = tiffOpenSetMember(session, file.file, f.directories);
    session->error = nullptr;
    ++m.opens;
    if (!f.directories)
        ++m.walks;
    if (opened != 0) {
        *refusal = {"cannot be read: " + tiffWithoutFileName(session, reason), true};
        return nullptr;
    }
    return std::shared_ptr<CodecSession>(member, session);
}

// The members a set keeps open: the files a page's planes lie in, at
// least kTiffOmeOpenMembers.
size_t membersToKeep(const TiffCodecParams *p)
{
    std::vector<bool> seen(p->ome.files.size() + 1, false);
    size_t files = 0;
    const unsigned channels = p->ome.interleaved ? 1 : std::max(1u, p->ome.channels);
    const unsigned pages = std::min(std::max(1u, p->ome.pages), 4u);
    // A few pages: a page of a set split by channel needs as many files
    // as it has channels, one split by time one.
    for (unsigned page = 0; page < pages; ++page) {
        size_t here = 0;
        std::vector<bool> onPage(seen.size(), false);
        for (unsigned c = 0; c < channels; ++c) {
            const TiffOmePlace place = tiffOmePlace(p, page, c);
            if (place.placed && place.file != 0 && place.file < onPage.size() && !onPage[place.file]) {
                onPage[place.file] = true;
                ++here;
            }
        }
        files = std::max(files, here);
    }
    return std::max(files, kTiffOmeOpenMembers);
}

} // namespace

namespace {

// The members kept open, of every set of the process, the least recently
// used first. Each is a descriptor of the file budget, so every set and
// every stack worker keeps from the one budget, and a set being read takes
// the place of one that lies idle, in another window or another stack.
//
// The members a page was read from stay together while the next page is
// read: a page of a set split by channel reads every file in the same
// order, and with fewer descriptors than files, a member that took the
// place of the least recently used would close each file just before the
// page after needs it again. So a page's members keep their places, and
// the files it reads beyond them are opened for their plane and closed.
class KeptMembers {
public:
    // Never destroyed: sets may still close as the program exits.
    static KeptMembers &shared()
    {
        static KeptMembers *kept = new KeptMembers;
        return *kept;
    }

    // The set's member `file` if it is kept, now the most recently used,
    // read for the set's page `page`.
    std::shared_ptr<CodecSession> find(const TiffOmeMembers *set, uint32_t file, uint64_t page)
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_index.find({set, file});
        if (it == m_index.end())
            return nullptr;
        m_lru.splice(m_lru.end(), m_lru, it->second);
        it->second->page = page;
        return it->second->session;
    }

    // Keeps a member just opened for the set's page `page`, where the
    // budget lets it: in the place of the set's least recently used when
    // the set keeps `most` already, else by a descriptor of the budget, else
    // in the place of the process's least recently used member that nobody
    // reads from. Members beyond the process's share that nobody reads from
    // are closed on the way. Never in the place of a member this page was
    // read from: then the member is not kept.
    void keep(const TiffOmeMembers *set, uint32_t file, std::shared_ptr<CodecSession> session, size_t most,
              uint64_t page)
    {
        std::vector<std::shared_ptr<CodecSession>> closing;
        {
            const std::lock_guard lock(m_mutex);
            const auto ofThisPage = [set, page](const Kept &k) { return k.set == set && k.page == page; };
            bool room = false;
            if (m_perSet[set] >= most) {
                room = evict([&](const Kept &k) { return k.set == set && !ofThisPage(k); }, closing) > 0;
            } else if (m_spent == std::pair{set, page}) {
                // Found spent for this page already: counting the process's
                // descriptors again for each of its files would cost more
                // than opening them.
                room = false;
            } else if (filebudget::mayHold()) {
                room = true;
            } else {
                const size_t over = std::max<size_t>(filebudget::overShare(), 1);
                room = evict([&](const Kept &k) { return k.session.use_count() == 1 && !ofThisPage(k); }, closing,
                             over) > 0;
                if (!room)
                    m_spent = {set, page};
            }
            if (room) {
                m_lru.push_back({set, file, std::move(session), page});
                m_index[{set, file}] = std::prev(m_lru.end());
                ++m_perSet[set];
            }
        }
        // Closed here, out of the lock: another thread may open meanwhile.
    }

    // Closes the kept members nobody reads from (`set`'s alone, or every
    // set's), and forgets the set's others when `all`: the set is closing.
    void release(const TiffOmeMembers *set, bool all = false)
    {
        std::vector<std::shared_ptr<CodecSession>> closing;
        const std::lock_guard lock(m_mutex);
        // Most sets keep none: every file of a set is a set of its own.
        if (set && !m_perSet.count(set))
            return;
        evict([set, all](const Kept &k) { return (!set || k.set == set) && (all || k.session.use_count() == 1); },
              closing, SIZE_MAX);
        if (set && m_perSet[set] == 0)
            m_perSet.erase(set);
        if (!set || m_spent.first == set)
            m_spent = {nullptr, 0};
        // `closing` goes after the lock, as it was declared first.
    }

private:
    struct Kept {
        const TiffOmeMembers *set;
        uint32_t file;
        std::shared_ptr<CodecSession> session;
        uint64_t page; // the set's page it was last read for
    };

    // Takes out up to `most` members that `which` picks, the least recently
    // used first, into `closing`; how many.
    template <typename Which>
    size_t evict(Which which, std::vector<std::shared_ptr<CodecSession>> &closing, size_t most = 1)
    {
        size_t taken = 0;
        for (auto it = m_lru.begin(); it != m_lru.end() && taken < most;) {
            if (!which(*it)) {
                ++it;
                continue;
            }
            closing.push_back(std::move(it->session));
            m_index.erase({it->set, it->file});
            --m_perSet[it->set];
            it = m_lru.erase(it);
            ++taken;
        }
        return taken;
    }

    std::mutex m_mutex;
    std::list<Kept> m_lru;
    std::map<std::pair<const TiffOmeMembers *, uint32_t>, std::list<Kept>::iterator> m_index;
    std::map<const TiffOmeMembers *, size_t> m_perSet;
    // The set and page for which the budget had no room left.
    std::pair<const TiffOmeMembers *, uint64_t> m_spent{nullptr, 0};
};

} // namespace

TiffOmeMembers::~TiffOmeMembers()
{
    KeptMembers::shared().release(this, true);
}

std::shared_ptr<CodecSession> tiffOmeFileSession(CodecSession *s, TiffCodecParams *p, uint32_t file,
                                                 std::string *why, bool *lasting)
{
    *lasting = true;
    if (file == 0 || file > p->ome.files.size()) {
        *why = "is not a file of the set";
        return nullptr;
    }
    TiffOmeMembers &m = *p->ome.members;
    KeptMembers &kept = KeptMembers::shared();
    const std::lock_guard lock(m.mutex);
    TiffOmeFile &f = p->ome.files[file - 1];
    if (!f.problem.empty()) {
        *why = f.problem;
        return nullptr;
    }
    const uint64_t page = m.page;
    std::shared_ptr<CodecSession> session = kept.find(&m, file, page);
    if (!session) {
        if (!s->fileName || !*s->fileName) {
            f.problem = "cannot be found: the set's files are found beside this one, whose name is not known";
            *why = f.problem;
            return nullptr;
        }
        if (m.keep == 0)
            m.keep = membersToKeep(p);
        Refusal refusal;
        session = openMember(s, m, f, &refusal);
        if (!session && !refusal.lasting) {
            // Out of descriptors: the members nobody reads from, of any
            // set, give theirs back.
            kept.release(nullptr);
            session = openMember(s, m, f, &refusal);
        }
        if (!session) {
            *why = refusal.why;
            *lasting = refusal.lasting;
            if (refusal.lasting)
                f.problem = refusal.why;
            return nullptr;
        }
        if (!f.directories)
            f.directories = tiffParams(session.get())->directoryList;
        f.real = session->fileName;
        kept.keep(&m, file, session, m.keep, page);
    }
    session->error = s->error;
    return session;
}

namespace {

// A reason said of several files: "are missing" for "is missing".
std::string saidOfSeveral(const std::string &why, size_t files)
{
    static const std::string link = "is a link to a file that is ";
    if (files > 1 && why.compare(0, link.size(), link) == 0)
        return "are links to files that are " + why.substr(link.size());
    return files > 1 && why.compare(0, 3, "is ") == 0 ? "are " + why.substr(3) : why;
}

// The files that hold the set's planes: the others the description
// names, and this one when planes are placed in it.
size_t setFileCount(const TiffCodecParams *p)
{
    const auto &runs = p->ome.runs;
    const bool here = runs.empty() || std::any_of(runs.begin(), runs.end(), [](const TiffOmeRun &r) { return r.file == 0; });
    return p->ome.files.size() + (here ? 1 : 0);
}

// A file's name as the notices give it: as the description names it, or
// this file's own.
std::string fileName(const CodecSession *s, const TiffCodecParams *p, uint32_t file)
{
    if (file == 0)
        return baseName(s ? s->fileName : nullptr);
    return file <= p->ome.files.size() ? p->ome.files[file - 1].name : std::string();
}

// Looks for the members not opened yet, once, so that the files that
// cannot be found are known together.
void surveyMembers(const CodecSession *s, TiffCodecParams *p)
{
    TiffOmeMembers &m = *p->ome.members;
    const std::lock_guard lock(m.mutex);
    if (m.surveyed || !s->fileName || !*s->fileName)
        return;
    m.surveyed = true;
    for (TiffOmeFile &f : p->ome.files) {
        if (!f.problem.empty() || f.directories)
            continue;
        std::string real;
        Refusal refusal;
        if (!memberPath(s, m, f.local, &real, &refusal) && refusal.lasting)
            f.problem = refusal.why;
    }
}

std::string membersNotice(CodecSession *s, TiffCodecParams *p)
{
    surveyMembers(s, p);
    std::vector<std::pair<std::string, std::vector<std::string>>> byReason; // in the order of the files
    size_t unreadable = 0;
    {
        const std::lock_guard lock(p->ome.members->mutex);
        for (const TiffOmeFile &f : p->ome.files) {
            if (f.problem.empty())
                continue;
            auto it = std::find_if(byReason.begin(), byReason.end(),
                                   [&f](const auto &r) { return r.first == f.problem; });
            if (it == byReason.end())
                it = byReason.insert(byReason.end(), {f.problem, {}});
            it->second.push_back(f.name);
            ++unreadable;
        }
    }
    if (unreadable == 0)
        return {};
    std::string text = "The planes of " + std::to_string(unreadable) + " of the set's " +
                       std::to_string(setFileCount(p)) + " files are shown blank: ";
    for (size_t i = 0; i < byReason.size(); ++i)
        text += (i > 0 ? "; " : "") + someNames(byReason[i].second) + " " +
                saidOfSeveral(byReason[i].first, byReason[i].second.size());
    return text;
}

std::string unplacedNotice(const TiffCodecParams *p)
{
    uint64_t sizes[3];
    sizesOf(p, sizes);
    const uint64_t total = sizes[C] * sizes[Z] * sizes[T];
    uint64_t placed = 0;
    for (const TiffOmeRun &r : p->ome.runs)
        placed += r.count;
    if (p->ome.runs.empty() || placed >= total)
        return {};
    const uint64_t blank = total - placed;
    const bool one = blank == 1;
    return std::to_string(blank) + " of the stack's " + std::to_string(total) + " planes " + (one ? "is " : "are ") +
           (p->ome.files.empty() ? "not in the file" : "in no file of the set") + ": no TiffData places " +
           (one ? "it; it is" : "them; they are") + " shown blank";
}

} // namespace

std::string tiffOmeShortNotice(CodecSession *s, TiffCodecParams *p, uint32_t file, const TiffDirectoryList &list)
{
    uint64_t sizes[3];
    sizesOf(p, sizes);
    Axis axes[3];
    orderOf(p->ome.dimensionOrder, axes);
    // Where the blank planes lie: the first and last page, and the one
    // channel they are of, if one.
    TiffPlaceList blank;
    const auto look = [&](uint64_t plane) {
        uint64_t at[3];
        for (const Axis axis : axes) {
            at[axis] = plane % sizes[axis];
            plane /= sizes[axis];
        }
        blank.add(at[T] * sizes[Z] + at[Z], at[C]);
    };
    // Without runs, the stack's planes lie in this file's directories in
    // their order, one a plane of each page.
    std::vector<TiffOmeRun> runs = p->ome.runs;
    if (runs.empty() && file == 0)
        runs.push_back({0, uint64_t(p->ome.pages) * sizes[C], 0, 0});
    uint64_t planes = 0;
    for (const TiffOmeRun &r : runs) {
        if (r.file != file)
            continue;
        planes += r.count;
        tiffVisitBlank(list, r.directory, r.count, blank, [&](uint64_t i) { look(r.first + i); });
    }
    return tiffEndSentence('"' + fileName(s, p, file) + '"', planes, "planes", blank, sizes[C] > 1);
}

void tiffOmeNoteDamage(TiffCodecParams *p, uint32_t file, const std::string &why)
{
    if (file == 0 || file > p->ome.files.size())
        return;
    const std::lock_guard lock(p->ome.members->mutex);
    std::string &damage = p->ome.files[file - 1].damage;
    if (damage.empty())
        damage = why;
}

std::string tiffOmeDamageNotice(TiffCodecParams *p, uint32_t file)
{
    if (file == 0 || file > p->ome.files.size())
        return {};
    const std::lock_guard lock(p->ome.members->mutex);
    const TiffOmeFile &f = p->ome.files[file - 1];
    return f.damage.empty() ? std::string()
                            : "Planes of \"" + f.name + "\" that cannot be read are shown blank: " + f.damage;
}

std::string tiffOmeBlankNotice(CodecSession *s, TiffCodecParams *p, bool members, bool unplaced)
{
    const std::string first = members ? membersNotice(s, p) : std::string();
    const std::string second = unplaced ? unplacedNotice(p) : std::string();
    return first.empty() || second.empty() ? first + second : first + ". " + second;
}
