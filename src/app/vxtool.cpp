// vxtool: Vinyra's engine and track data from the command line (facts, decoding, rendering).
#include "app/vxtool.h"

#include <cstring>
#include <iostream>

namespace {

// One sub-command: the word typed after vxtool, the usage line printed for it, and the function
// that receives the remaining arguments and returns the exit status.
struct Command {
  const char* name;
  const char* usage;
  int (*run)(const vx::tool::Args&);
};

// The order here is the order of the usage listing. Lookup compares names exactly, so the first
// entry with a matching name is the one that runs.
const Command kCommands[] = {
    {"facts", "facts FILE [--set FIELD=VALUE ...]   show or change a track's facts (JSON)",
     vx::tool::Facts},
    {"devices", "devices   list the sound output devices", vx::tool::Devices},
    {"midi", "midi   show the MIDI system in use and its input ports", vx::tool::Midi},
    {"decode",
     "decode FILE [-o OUT.wav | --raw OUT.pcm] [--seek FRAME] [--frames N] "
     "[--channel-mode both|left|right|downmix] [--reverse]   decode a track to 16-bit PCM, "
     "print its facts as JSON",
     vx::tool::Decode},
    {"analyze",
     "analyze FILE... [--dir DIR] [-j N] [--json] [--write-facts]   tempo, beat grid, key and "
     "loudness of "
     "tracks, kept in the library database",
     vx::tool::Analyze},
    {"library",
     "library [--db FILE] add DIR | scan [DIR...] | search QUERY [--json] | crate|playlist "
     "create|add|list ... | smart create NAME QUERY | import FILE | export KIND NAME OUT   the "
     "collection: music folders, search, crates and playlists (vxtool library for more)",
     vx::tool::Library},
    {"render", "render SCRIPT -o PREFIX [--log FILE]   play a prepared set offline into WAV files",
     vx::tool::Render},
    {"broadcast",
     "broadcast FILE... --to icecast://USER@HOST:PORT/MOUNT [--format mp3|ogg|opus] "
     "[--bitrate K] [--password-file FILE] [--loop]   stream tracks live to a server, one line "
     "per change of state (password from the file or $VINYRA_STREAM_PASSWORD)",
     vx::tool::Broadcast},
};

// Returns the status it was given, so a caller can print and exit in one statement: help goes to
// standard output with 0, and an unknown command goes to standard error with 2.
int Usage(std::ostream& out, int status) {
  out << "usage: vxtool COMMAND [ARGS]\n\ncommands:\n";
  for (const auto& c : kCommands) out << "  vxtool " << c.usage << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // With no command at all, the usage is printed as it is for help, with status 0.
  if (argc < 2) return Usage(std::cout, 0);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
      !std::strcmp(argv[1], "help"))
    return Usage(std::cout, 0);
  for (const auto& c : kCommands) {
    // Args holds argv[2] onward as strings and leaves out the command name, so "vxtool decode
    // a.mp3" passes {"a.mp3"}.
    if (std::strcmp(argv[1], c.name) == 0) return c.run(vx::tool::Args(argv + 2, argv + argc));
  }
  std::cerr << "vxtool: unknown command '" << argv[1] << "'\n";
  return Usage(std::cerr, 2);
}
