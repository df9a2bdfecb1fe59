// Runs one of our programs in a folder of its own and collects what it says.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

struct Outcome {
  int status = -1;  // exit status, or -1 if it did not exit
  std::string out, err;
};

// A fresh folder that anybody may enter, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    char tmpl[] = "/tmp/cardplay-test-XXXXXX";
    path = mkdtemp(tmpl);
    chmod(path.c_str(), 0755);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
};

inline std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

// Runs program in dir; as user uid unless uid < 0, with at most addressSpace
// bytes of address space unless it is 0. Standard error is read after standard
// output closes, which suffices for programs that end by themselves.
inline Outcome RunIn(const std::filesystem::path& dir, const char* program, int uid = -1,
                     rlim_t addressSpace = 0) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(err[0]), close(out[1]), close(err[1]);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0))
      _exit(121);
    rlimit limit{addressSpace, addressSpace};
    if (addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(122);
  }
  close(out[1]), close(err[1]);
  Outcome o;
  o.out = Drain(out[0]);
  o.err = Drain(err[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
  return o;
}

inline std::string FirstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}
