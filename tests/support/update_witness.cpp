// A stand-in for a new program version: records beside itself that it ran, with how many
// arguments it got and whether it leads a session of its own.
#include <unistd.h>

#include <filesystem>
#include <fstream>

int main(int argc, char**) {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::ofstream(self.parent_path() / "witness-ran")
      << "args=" << argc - 1 << " session_leader=" << (::getsid(0) == ::getpid()) << "\n";
  return 0;
}
