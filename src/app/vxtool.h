// Sub-commands of vxtool. Each returns the process exit status: 0 success, 1 failure with a
// message on standard error, 2 bad arguments.
#pragma once

#include <string>
#include <vector>

namespace vx::tool {

using Args = std::vector<std::string>;

int Facts(const Args& args);

// Lists the sound output devices: number, name, host API, default latency.
int Devices(const Args& args);

// Names the MIDI system in use and lists its input ports by the numbers DeviceID counts.
int Midi(const Args& args);

// vxtool decode FILE [-o OUT.wav | --raw OUT.pcm] [--seek FRAME] [--frames N]
//   [--channel-mode both|left|right|downmix] [--reverse]
int Decode(const Args& args);

// vxtool analyze FILE... [--dir DIR] [-j N] [--json] [--no-facts]
int Analyze(const Args& args);

// vxtool render SCRIPT -o PREFIX [--log FILE]
int Render(const Args& args);

// vxtool broadcast FILE... --to icecast://USER@HOST:PORT/MOUNT [--format mp3|ogg|opus]
//   [--bitrate K] [--password-file FILE] [--name TEXT] [--loop] [--retry-max S] [--retries N]
int Broadcast(const Args& args);

// vxtool library [--db FILE] add DIR | scan | search QUERY [--json] | crate|playlist ... |
//   import FILE | export ...
int Library(const Args& args);

}  // namespace vx::tool
