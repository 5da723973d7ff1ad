// Reading SoundFont 2 files: RIFF chunks checked against their parents, then the preset,
// instrument and sample headers.
#include "tools/piano_tables/sf2.h"

#include <cstring>
#include <optional>

namespace piano_tables::sf2 {

namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
  // Little-endian read of four bytes. The caller must make sure at + 3 lies inside b.
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  // The byte shifted by 8 is promoted to int, so nothing is lost before the cast back to 16 bits.
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// Both views point into the bytes passed to read, so they stay valid only while those bytes live.
struct Chunk {
  std::string_view id;
  std::string_view body;
};

// The chunks of a body, in order; a size that runs past the body fails.
verra::Result<std::vector<Chunk>> chunks(std::string_view body) {
  std::vector<Chunk> out;
  std::size_t at = 0;
  while (at < body.size()) {
    // The header is a 4-byte id and a 4-byte little-endian size. Since at < size, the subtraction
    // cannot wrap.
    if (body.size() - at < 8) return verra::err("truncated chunk header");
    std::uint32_t size = u32(body, at + 4);
    if (size > body.size() - at - 8)
      return verra::err("chunk '" + std::string(body.substr(at, 4)) + "' runs past its parent");
    out.push_back(Chunk{body.substr(at, 4), body.substr(at + 8, size)});
    // Odd sizes are followed by a pad byte, so a 5-byte body at 0 puts the next header at 14. A
    // pad past the end leaves at beyond size and ends the loop.
    at += 8 + size + (size & 1);
  }
  return out;
}

std::optional<std::string_view> list(const std::vector<Chunk>& cs, std::string_view type) {
  // The first LIST whose 4-byte type matches is returned, without the type.
  for (const Chunk& c : cs)
    if (c.id == "LIST" && c.body.size() >= 4 && c.body.substr(0, 4) == type)
      return c.body.substr(4);
  return std::nullopt;
}

std::optional<std::string_view> find(const std::vector<Chunk>& cs, std::string_view id) {
  // The first chunk with the id is used, and later duplicates are ignored.
  for (const Chunk& c : cs)
    if (c.id == id) return c.body;
  return std::nullopt;
}

std::string name20(std::string_view b, std::size_t at) {
  std::string_view n = b.substr(at, 20);
  // The name is cut at the first NUL in the 20 bytes. With no NUL, find gives npos, and min keeps
  // all 20.
  return std::string(n.substr(0, std::min(n.find('\0'), n.size())));
}

struct Bag {
  std::uint16_t gen;
};
struct Gen {
  std::uint16_t op;
  std::uint16_t amount;
};

// Records of a fixed size; the chunk must hold a whole number of them (at least `least`).
verra::Result<std::size_t> records(std::string_view body, std::size_t size, std::size_t least,
                                   const char* what) {
  // The minimum of two for phdr and inst is needed because each record's zone end is read from the
  // next record, the last being terminal.
  if (body.size() % size != 0 || body.size() / size < least)
    return verra::err(std::string("bad size of the ") + what + " chunk");
  return body.size() / size;
}

// These are the SoundFont 2 generator numbers for keyRange, velRange, instrument and sampleID.
constexpr std::uint16_t KEY_RANGE = 43, VEL_RANGE = 44, INSTRUMENT = 41, SAMPLE_ID = 53;

struct Range {
  std::uint8_t lo = 0, hi = 127;
  // The amount carries lo in its low byte and hi in its high byte. Narrowing intersects, so the
  // range can end empty with lo > hi.
  void narrow(std::uint16_t amount) {
    lo = std::max<std::uint8_t>(lo, std::uint8_t(amount & 0xFF));
    hi = std::min<std::uint8_t>(hi, std::uint8_t(amount >> 8));
  }
};

}  // namespace

std::vector<float> File::frames(const SampleHeader& s) const {
  // An empty or inverted span, or one past the sample data, gives no frames. Otherwise 16-bit
  // values over 32768 fall in [−1, 1).
  if (s.start >= s.end || s.end > data.size()) return {};
  std::vector<float> out(s.end - s.start);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(data[s.start + i]) / 32768.0f;
  return out;
}

verra::Result<File> read(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "sfbk")
    return verra::err("not a SoundFont file");
  std::uint32_t riff = u32(bytes, 4);
  // The RIFF size counts from byte 8 and includes "sfbk", so the top chunks are bytes 12 to 8 +
  // riff.
  if (riff < 4 || riff > bytes.size() - 8) return verra::err("RIFF size runs past the file");
  auto top = chunks(bytes.substr(12, riff - 4));
  if (!top) return verra::err(top.error());
  auto sdta = list(*top, "sdta");
  auto pdta = list(*top, "pdta");
  if (!sdta || !pdta) return verra::err("missing sdta or pdta list");
  auto sd = chunks(*sdta);
  if (!sd) return verra::err(sd.error());
  auto pd = chunks(*pdta);
  if (!pd) return verra::err(pd.error());

  File f;
  // Without an smpl chunk the data stays empty, so frames returns nothing for every sample. A
  // trailing odd byte is dropped.
  if (auto smpl = find(*sd, "smpl")) {
    f.data.resize(smpl->size() / 2);
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = std::int16_t(u16(*smpl, 2 * i));
  }

  const char* names[] = {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"};
  std::string_view body[7];
  for (int i = 0; i < 7; ++i) {
    auto c = find(*pd, names[i]);
    if (!c) return verra::err(std::string("missing ") + names[i] + " chunk");
    body[i] = *c;
  }
  // These are the fixed record sizes of the seven pdta chunks.
  auto nph = records(body[0], 38, 2, "phdr");
  auto npb = records(body[1], 4, 1, "pbag");
  auto npg = records(body[2], 4, 1, "pgen");
  auto nin = records(body[3], 22, 2, "inst");
  auto nib = records(body[4], 4, 1, "ibag");
  auto nig = records(body[5], 4, 1, "igen");
  auto nsh = records(body[6], 46, 1, "shdr");
  for (auto* r : {&nph, &npb, &npg, &nin, &nib, &nig, &nsh})
    if (!r->ok()) return verra::err(r->error());

  for (std::size_t i = 0; i + 1 < *nsh; ++i) {  // the last record is the terminal one
    std::size_t at = 46 * i;
    SampleHeader s;
    s.name = name20(body[6], at);
    // Bytes 28 to 35, the loop points, are not read.
    s.start = u32(body[6], at + 20);
    s.end = u32(body[6], at + 24);
    s.rate = u32(body[6], at + 36);
    s.root_key = std::uint8_t(body[6][at + 40]);
    s.correction = std::int8_t(body[6][at + 41]);
    s.link = u16(body[6], at + 42);
    s.type = u16(body[6], at + 44);
    f.samples.push_back(std::move(s));
  }

  auto bag = [](std::string_view b, std::size_t i) { return u16(b, 4 * i); };
  auto gen = [](std::string_view b, std::size_t i) {
    return Gen{u16(b, 4 * i), u16(b, 4 * i + 2)};
  };
  // The generators of zone z of a bag list, as [first, last).
  auto zone_gens = [&](std::string_view bags, std::size_t nbags, std::size_t ngens, std::size_t z,
                       std::size_t& first, std::size_t& last) {
    // Zone z ends where bag z + 1 begins, so z needs a following bag. Decreasing or out-of-range
    // generator indices fail.
    if (z + 1 >= nbags) return false;
    first = bag(bags, z);
    last = bag(bags, z + 1);
    return first <= last && last <= ngens;
  };

  // The generators [g0, g1) of a zone: key and velocity ranges narrowed, the amount of `target`
  // (the instrument or the sample) returned.
  auto scan = [&](std::string_view gens, std::size_t g0, std::size_t g1, Range& keys, Range& vels,
                  std::uint16_t target) {
    // The ranges narrow over every generator of the zone. If `target` appears more than once, the
    // last one wins.
    std::optional<std::size_t> found;
    for (std::size_t g = g0; g < g1; ++g) {
      Gen x = gen(gens, g);
      if (x.op == KEY_RANGE) keys.narrow(x.amount);
      if (x.op == VEL_RANGE) vels.narrow(x.amount);
      if (x.op == target) found = x.amount;
    }
    return found;
  };

  for (std::size_t p = 0; p + 1 < *nph; ++p) {
    std::size_t at = 38 * p;
    Preset preset;
    preset.name = name20(body[0], at);
    preset.program = u16(body[0], at + 20);
    preset.bank = u16(body[0], at + 22);
    // The zone end is the next preset record's bag index, so the terminal record bounds the last
    // real preset.
    std::size_t z0 = u16(body[0], at + 24), z1 = u16(body[0], at + 38 + 24);
    for (std::size_t z = z0; z < z1; ++z) {
      std::size_t g0, g1;
      if (!zone_gens(body[1], *npb, *npg, z, g0, g1)) return verra::err("bad preset zone");
      Range keys, vels;
      std::optional<std::size_t> inst = scan(body[2], g0, g1, keys, vels, INSTRUMENT);
      // A zone's ranges live only in its own Range values, so a zone without an instrument narrows
      // no other zone.
      if (!inst) continue;  // a global zone
      // The instrument's zone end is read from the next inst record, so the terminal record cannot
      // be chosen.
      if (*inst + 1 >= *nin) return verra::err("instrument index out of range");
      std::size_t i0 = u16(body[3], 22 * *inst + 20), i1 = u16(body[3], 22 * (*inst + 1) + 20);
      for (std::size_t iz = i0; iz < i1; ++iz) {
        std::size_t h0, h1;
        if (!zone_gens(body[4], *nib, *nig, iz, h0, h1)) return verra::err("bad instrument zone");
        // The instrument zone's ranges start from the preset zone's, so a sample gets the
        // intersection of both.
        Range ik = keys, iv = vels;
        std::optional<std::size_t> sample = scan(body[5], h0, h1, ik, iv, SAMPLE_ID);
        if (!sample) continue;
        if (*sample >= f.samples.size()) return verra::err("sample index out of range");
        // An empty intersection of key or velocity ranges drops the zone.
        if (ik.lo > ik.hi || iv.lo > iv.hi) continue;
        preset.zones.push_back(Zone{ik.lo, ik.hi, iv.lo, iv.hi, std::uint32_t(*sample)});
      }
    }
    f.presets.push_back(std::move(preset));
  }
  return f;
}

}  // namespace piano_tables::sf2
