/*
 * Builds and recognises the names of temporary files, and clears away those whose writer is gone.
 * A name carries the writer's host and PID, so a later run can judge a file from its name alone:
 * it is parsed, the host is compared with this machine's, and the process is then looked up.
 * Whatever cannot be settled counts as still in use, so the file stays.
 */
#include "report/temp_files.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/paths.h"

namespace {

// Begins the current form of the name and sits in the middle of the earlier one; parsing relies on
// both positions.
const char kMarker[] = ".ovimar-tmp.";

// Used both to clean the host name and to check it when parsing, so a name written here always
// parses.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// 64-bit FNV-1a of a name, as 16 lower-case hex digits: enough to tell
// apart the names one process writes in one folder.
std::string name_hash(const std::string &name) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the last digit backwards, lowest four bits first, keeping leading zeros so that
    // the length is always 16.
    for (int i = 15; i >= 0; i--, h >>= 4) out[size_t(i)] = kHex[h & 15];
    return out;
}

bool hash_text(const std::string &s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

const std::string &temp_host_name() {
    static const std::string name = [] {
        char buf[HOST_NAME_MAX + 1] = "";
        // A truncated host name may come back without a terminator, so the last byte is set by
        // hand. A failed call gives an empty name, which becomes "localhost".
        if (gethostname(buf, sizeof buf) != 0) buf[0] = '\0';
        buf[sizeof buf - 1] = '\0';
        std::string h = buf;
        for (char &c : h)
            if (!host_char(c)) c = '_';
        return h.empty() ? std::string("localhost") : h;
    }();
    return name;
}

std::string temp_file_name(const std::string &name) {
    // The same NAME in the same process always gives the same temporary name.
    return kMarker + name_hash(name) + "." + temp_host_name() + "." + std::to_string(static_cast<long>(::getpid()));
}

bool parse_temp_file_name(const std::string &file_name, temp_file_owner *owner) {
    const size_t marker = sizeof kMarker - 1;
    std::string rest;  // HOST.PID
    size_t at = std::string::npos;
    // The size test requires at least one character after the hash and its dot. In this form at
    // stays npos, which later leaves final_name empty.
    if (file_name.compare(0, marker, kMarker) == 0 && file_name.size() > marker + 17 &&
        hash_text(file_name.substr(marker, 16)) && file_name[marker + 16] == '.') {
        rest = file_name.substr(marker + 17);  // .ovimar-tmp.HASH.HOST.PID
    } else {
        // The last marker counts, since NAME may contain the marker itself. At position 0 there
        // would be no NAME before it.
        at = file_name.rfind(kMarker);  // NAME.ovimar-tmp.HOST.PID, of earlier versions
        if (at == std::string::npos || at == 0) return false;
        rest = file_name.substr(at + marker);
    }
    // The host may contain dots, so the PID follows the last one: "build.a.4321" gives the host
    // "build.a" and PID 4321. At most 9 digits keeps the number within pid_t.
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size() || rest.size() - dot - 1 > 9) return false;
    long pid = 0;
    for (size_t i = dot + 1; i < rest.size(); i++) {
        if (rest[i] < '0' || rest[i] > '9') return false;
        pid = pid * 10 + (rest[i] - '0');
    }
    for (size_t i = 0; i < dot; i++)
        if (!host_char(rest[i])) return false;
    if (pid <= 0) return false;
    if (owner) {
        owner->final_name = at == std::string::npos ? std::string() : file_name.substr(0, at);
        owner->host = rest.substr(0, dot);
        owner->pid = static_cast<pid_t>(pid);
    }
    return true;
}

bool process_has_ended(pid_t pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks for existence. Any error but ESRCH, such as EPERM for another user's
    // process, means that it may be running.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // /proc/PID/stat is "PID (NAME) STATE ...", and NAME may hold ") ".
    std::FILE *f = std::fopen(("/proc/" + std::to_string(static_cast<long>(pid)) + "/stat").c_str(), "r");
    // Without a readable stat file the process counts as running.
    if (!f) return false;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

bool temp_file_is_stale(const std::string &file_name) {
    temp_file_owner o;
    if (!parse_temp_file_name(file_name, &o)) return false;
    if (o.host != temp_host_name() || o.pid == ::getpid()) return false;
    return process_has_ended(o.pid);
}

bool remove_stale_temp_files(const std::string &dir, std::string *error) {
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return true;
    while (dirent *e = ::readdir(d.get())) {
        std::string name = e->d_name;
        temp_file_owner o;
        if (!parse_temp_file_name(name, &o) || !temp_file_is_stale(name)) continue;
        std::string path = join_path(dir, name);
        struct stat st;
        // lstat does not follow links, so a symbolic link with such a name is left alone.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0) {
            // Something else, such as a concurrent run, removed the file first, which is no
            // failure.
            if (errno == ENOENT) continue;
            if (error)
                *error = "cannot remove the stale temporary file " + quoted_path(path) + ": " + std::strerror(errno);
            return false;
        }
        std::fprintf(stderr, "ovimar: removed %s, left by process %ld on %s, which has ended\n",
                     quoted_path(path).c_str(), static_cast<long>(o.pid), o.host.c_str());
    }
    return true;
}
