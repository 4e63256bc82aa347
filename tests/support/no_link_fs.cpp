// Runs a program as if every folder lay on a file system with neither the no-replace rename nor
// hard links (a VirtualBox shared folder, many FUSE mounts): a rename with flags fails with
// EINVAL, a hard link with EPERM, while plain renames work. With "--no-rename" plain renames
// fail with EPERM too, as on a mount that refuses to rename at all. With "--no-locks" flock fails
// with ENOLCK, as on a network mount whose lock manager cannot be reached.
//
// Usage: no_link_fs [--no-rename] [--no-locks] program [arguments...]
// Exits 125 when the filter cannot be installed.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

namespace {

struct Filter {
  std::vector<sock_filter> code;

  void load(unsigned offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  // The call `nr` fails with `err`; with `flagged_only`, only when its fifth argument (the flags
  // of renameat2) is not 0.
  void refuse(long nr, int err, bool flagged_only = false) {
    load(offsetof(seccomp_data, nr));
    code.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, static_cast<__u8>(flagged_only ? 3 : 1)));
    if (flagged_only) {
      load(offsetof(seccomp_data, args) + 4 * sizeof(__u64));  // the low half on this little-endian machine
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool no_rename = false, no_locks = false;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    no_rename = no_rename || std::strcmp(argv[first], "--no-rename") == 0;
    no_locks = no_locks || std::strcmp(argv[first], "--no-locks") == 0;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: no_link_fs [--no-rename] [--no-locks] program [arguments...]\n");
    return 125;
  }
  Filter f;
  f.load(offsetof(seccomp_data, arch));
  f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  f.code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.refuse(SYS_renameat2, EINVAL, true);
#ifdef SYS_link
  f.refuse(SYS_link, EPERM);
#endif
  f.refuse(SYS_linkat, EPERM);
  if (no_rename) {
    f.refuse(SYS_renameat2, EPERM);
#ifdef SYS_rename
    f.refuse(SYS_rename, EPERM);
#endif
    f.refuse(SYS_renameat, EPERM);
  }
  if (no_locks) f.refuse(SYS_flock, ENOLCK);
  f.code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(f.code.size()), f.code.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("no_link_fs: seccomp");
    return 125;
  }
  ::execvp(argv[first], argv + first);
  std::perror("no_link_fs: exec");
  return 125;
}
