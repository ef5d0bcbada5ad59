#include "tools/orvo-render/StagedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* stagedMarker = ".orvo-render.";
constexpr int randomPartLength = 6; // mkostemp's XXXXXX
// A leftover no run holds may still be one that was just created and not yet locked; one this old
// is not.
constexpr int leftoverAgeSeconds = 60;
constexpr mode_t newFileMode = 0666; // narrowed by the umask, as for any new file

mode_t currentUmask()
{
    const mode_t mask = umask (0);
    umask (mask);
    return mask;
}

// Removes `path` if it is a leftover of a run that has ended: ours, old, and locked by nobody.
void removeIfLeftOver (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    const bool ours = fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == geteuid();
    const bool old = ours && info.st_mtime + leftoverAgeSeconds < time (nullptr);
    if (old && flock (fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink (path.c_str());
    ::close (fd);
}
} // namespace

StagedFile::StagedFile (const juce::File& targetFile) : target (targetFile) {}

StagedFile::~StagedFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    if (!replaced && staged != juce::File())
        ::unlink (staged.getFullPathName().toRawUTF8());
}

bool StagedFile::isStagedName (const juce::String& name)
{
    const int marker = name.lastIndexOf (stagedMarker);
    return name.startsWithChar ('.') && marker > 0 &&
           name.length() == marker + (int)std::strlen (stagedMarker) + randomPartLength;
}

void StagedFile::removeLeftovers() const
{
    const auto folder = target.getParentDirectory().getFullPathName().toStdString();
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return;
    while (const auto* entry = readdir (dir))
        if (isStagedName (juce::String::fromUTF8 (entry->d_name)))
            removeIfLeftOver (folder + "/" + entry->d_name);
    closedir (dir);
}

juce::Result StagedFile::open()
{
    if (target.isDirectory())
        return cannotWrite (target, "it is a folder");
    if (!target.getParentDirectory().isDirectory())
        return cannotWrite (target, "the folder " + target.getParentDirectory().getFullPathName() +
                                        " does not exist");
    // Root may replace a read-only file, as cp does; anyone else is refused, as by cp.
    if (target.existsAsFile() && !target.hasWriteAccess())
        return cannotWrite (target, "it is read-only");

    removeLeftovers();
    auto name = target.getParentDirectory()
                    .getChildFile ("." + target.getFileName() + stagedMarker + "XXXXXX")
                    .getFullPathName()
                    .toStdString();
    descriptor = mkostemp (name.data(), O_CLOEXEC);
    if (descriptor < 0)
        return cannotWrite (target, errno == EACCES ? juce::String ("permission denied") : reasonFor (errno));
    staged = juce::File (juce::String::fromUTF8 (name.c_str()));
    // Held until the process ends, however it ends: the mark of a file still being written.
    flock (descriptor, LOCK_EX | LOCK_NB);
    return juce::Result::ok();
}

juce::Result StagedFile::failed (int error)
{
    return cannotWrite (target, reasonFor (error));
}

juce::Result StagedFile::writeAt (juce::int64 position, const void* data, size_t bytes)
{
    const auto* from = static_cast<const char*> (data);
    for (size_t done = 0; done < bytes;)
    {
        const auto n = ::pwrite (descriptor, from + done, bytes - done, (off_t)position + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed (errno);
        if (n == 0)
            return failed (ENOSPC);
        done += (size_t)n;
    }
    written = juce::jmax (written, position + (juce::int64)bytes);
    return juce::Result::ok();
}

juce::Result StagedFile::finish()
{
    if (finished)
        return juce::Result::ok();
    if (fsync (descriptor) != 0)
        return failed (errno);
    struct stat info;
    if (fstat (descriptor, &info) != 0)
        return failed (errno);
    if ((juce::int64)info.st_size != written)
        return cannotWrite (target, "it came out " + juce::String ((juce::int64)info.st_size) +
                                        " bytes long, not " + juce::String (written));

    struct stat old;
    const auto targetPath = target.getFullPathName().toStdString();
    if (::stat (targetPath.c_str(), &old) == 0)
    {
        // The owner and group as before where this user may give them; the mode after, since a
        // change of owner clears the set-id bits.
        if (fchown (descriptor, old.st_uid, old.st_gid) != 0)
            (void)!fchown (descriptor, (uid_t)-1, old.st_gid);
        if (fchmod (descriptor, old.st_mode & 07777) != 0)
            return failed (errno);
    }
    else if (fchmod (descriptor, newFileMode & ~currentUmask()) != 0)
        return failed (errno);

    const int fd = descriptor;
    descriptor = -1;
    if (::close (fd) != 0)
        return failed (errno);
    finished = true;
    return juce::Result::ok();
}

juce::Result StagedFile::replace()
{
    if (auto r = finish(); r.failed())
        return r;
    if (::rename (staged.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return cannotWrite (target, "it could not be replaced (" + reasonFor (errno) + ")");
    replaced = true;
    // The rename itself on the disk too.
    const int folder =
        ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0)
    {
        fsync (folder);
        ::close (folder);
    }
    return juce::Result::ok();
}

juce::Result StagedFile::commit()
{
    return replace();
}

juce::String StagedFile::reasonFor (int error)
{
    if (error == ENOSPC)
        return "the disk is full";
    return juce::String (std::strerror (error)).toLowerCase();
}

juce::Result StagedFile::cannotWrite (const juce::File& file, const juce::String& why)
{
    return juce::Result::fail ("cannot write " + file.getFullPathName() + ": " + why);
}
