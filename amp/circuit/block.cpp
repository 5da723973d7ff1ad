/*
 * Compiles a netlist by modified nodal analysis. stamp_elements fills the conductance, input, port
 * and state matrices. It replaces capacitors, inductors and transformer windings with trapezoidal
 * companion conductances plus one state each. compile_with inverts G once to express port
 * voltages, next states and outputs as linear maps of states, inputs and port currents, packed
 * into rows with a stride. compile builds a transient block and a DC block; in the DC block
 * reactive parts become near-opens or near-shorts and the outputs are every unknown. It ramps the
 * DC block to its operating point, then seeds the transient block's states, port voltages and
 * solve path from it.
 */
#include "amp/circuit/block.h"

#include <cmath>
#include <cstdlib>

#include "amp/env.h"

namespace tubeverra::circuit {

namespace {

using linalg::Mat;
using verra::err;
using verra::Result;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t round4(std::size_t n) { return (n + 3) / 4 * 4; }

// +1 at a node's row and -1 at the other's (ground skipped), in row r of m.
void mark(Mat& m, std::size_t r, Node a, Node b) {
  if (a) m.at(r, *a) += 1.0;
  if (b) m.at(r, *b) -= 1.0;
}

}  // namespace

void stamp_g(Mat& g_matrix, Node a, Node b, double g) {
  if (a) g_matrix.at(*a, *a) += g;
  if (b) g_matrix.at(*b, *b) += g;
  if (a && b) {
    g_matrix.at(*a, *b) -= g;
    g_matrix.at(*b, *a) -= g;
  }
}

std::vector<double> side_by_side(std::size_t rows, const std::vector<const Mat*>& parts,
                                 std::size_t stride) {
  // Columns past the parts' total width stay zero. A part with no columns may have any row count.
  std::vector<double> out(rows * stride, 0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t col = 0;
    for (const Mat* m : parts) {
      VERRA_ASSERT(m->rows == rows || m->cols == 0);
      for (std::size_t c = 0; c < m->cols; ++c) out[r * stride + col + c] = m->at(r, c);
      col += m->cols;
    }
    VERRA_ASSERT(col <= stride);
  }
  return out;
}

namespace {

// The circuit's matrices as the elements stamp them: conductances G (nodes and voltage-source
// currents), the state inputs Bs and source inputs Bu, the device ports D, the state readings Cs
// with their own conductances Ds, and each state's sign.
struct Stamped {
  Mat G, Bs, Bu, D, Cs, Ds;
  // sigma is -1 for capacitor states and +1 for inductor and winding states; it is the factor each
  // state keeps in its own update.
  std::vector<double> sigma;
};

// A transformer's windings: in the DC solve each a small resistance; else its inverse
// inductance matrix, one state per winding from state s on.
Result<bool> stamp_transformer(const El::K& kk, double dt, bool dc, std::size_t s, Stamped& st) {
  Mat& G = st.G;
  const std::size_t W = kk.windings.size();
  if (dc) {
    // Each winding gets 1000 S, a 1 mΩ near-short, matching the 0.001 divisor compile uses to seed
    // winding currents. No inverse is taken here, so a singular matrix fails only the transient
    // compile.
    for (const auto& [a, bb] : kk.windings) stamp_g(G, a, bb, 1000.0);
    return true;
  }
  auto inv = kk.m.inverse();
  if (!inv) return err("a singular transformer");
  for (std::size_t j = 0; j < W; ++j) {
    const auto [aj, bj] = kk.windings[j];
    for (std::size_t c2 = 0; c2 < W; ++c2) {
      const auto [ak, bk] = kk.windings[c2];
      // Each winding pair (j, c2) gets dt/2 times its inverse-matrix entry as a coupled
      // conductance between their node pairs, with signs set by orientation; the same value goes
      // into Ds.
      const double gamma = dt / 2.0 * inv->at(j, c2);
      if (aj && ak) G.at(*aj, *ak) += gamma;
      if (aj && bk) G.at(*aj, *bk) -= gamma;
      if (bj && ak) G.at(*bj, *ak) -= gamma;
      if (bj && bk) G.at(*bj, *bk) += gamma;
      st.Ds.at(s + j, s + c2) = gamma;
    }
    if (aj) st.Bs.at(*aj, s + j) -= 1.0;
    if (bj) st.Bs.at(*bj, s + j) += 1.0;
    mark(st.Cs, s + j, aj, bj);
    st.sigma[s + j] = 1.0;
  }
  return true;
}

// Every element's stamp into st (sized already): n nodes, then the voltage sources' rows.
Result<bool> stamp_elements(const Netlist& nl, double dt, bool dc, std::size_t n, Stamped& st) {
  Mat& G = st.G;
  // s counts states, q device ports and k voltage sources. This order must match the counting in
  // compile_with and the state seeding in compile.
  std::size_t s = 0, q = 0, k = 0;
  for (const El& e : nl.elements) {
    if (auto g = std::get_if<El::G>(&e.v)) {
      stamp_g(G, g->a, g->b, g->g);
    } else if (auto c = std::get_if<El::C>(&e.v)) {
      if (dc) {
        // 1e-12 S leaves a capacitor nearly open at DC.
        stamp_g(G, c->a, c->b, 1e-12);
      } else {
        // For example, 1 µF at dt = 1/48000 s gives 2e-6 * 48000 = 0.096 S.
        const double gc = 2.0 * c->c / dt;
        stamp_g(G, c->a, c->b, gc);
        if (c->a) st.Bs.at(*c->a, s) += 1.0;
        if (c->b) st.Bs.at(*c->b, s) -= 1.0;
        mark(st.Cs, s, c->a, c->b);
        st.Ds.at(s, s) = gc;
        st.sigma[s] = -1.0;
        ++s;
      }
    } else if (auto l = std::get_if<El::L>(&e.v)) {
      if (dc) {
        stamp_g(G, l->a, l->b, 1000.0);
      } else {
        // Its state enters Bs with signs opposite to a capacitor's.
        const double gl = dt / (2.0 * l->l);
        stamp_g(G, l->a, l->b, gl);
        if (l->a) st.Bs.at(*l->a, s) -= 1.0;
        if (l->b) st.Bs.at(*l->b, s) += 1.0;
        mark(st.Cs, s, l->a, l->b);
        st.Ds.at(s, s) = gl;
        st.sigma[s] = 1.0;
        ++s;
      }
    } else if (auto kk = std::get_if<El::K>(&e.v)) {
      if (auto r = stamp_transformer(*kk, dt, dc, s, st); !r) return err(r.error());
      if (!dc) s += kk->windings.size();
    } else if (auto vs = std::get_if<El::V>(&e.v)) {
      // Each voltage source adds unknown n + k. Its current enters the node rows, and its own row
      // states Vp - Vn = input.
      const std::size_t r = n + k;
      if (vs->p) {
        G.at(*vs->p, r) += 1.0;
        G.at(r, *vs->p) += 1.0;
      }
      if (vs->n) {
        G.at(*vs->n, r) -= 1.0;
        G.at(r, *vs->n) -= 1.0;
      }
      st.Bu.at(r, vs->input) += 1.0;
      ++k;
    } else if (auto is = std::get_if<El::I>(&e.v)) {
      if (is->p) st.Bu.at(*is->p, is->input) += 1.0;
      if (is->n) st.Bu.at(*is->n, is->input) -= 1.0;
    } else if (auto t = std::get_if<El::Triode>(&e.v)) {
      // Port rows follow the order compile_with numbers them: triode grid and plate against
      // cathode; pentode g1, g2 and plate against cathode; diode a against b.
      mark(st.D, q, t->g, t->k);
      mark(st.D, q + 1, t->p, t->k);
      q += 2;
    } else if (auto pe = std::get_if<El::Pentode>(&e.v)) {
      mark(st.D, q, pe->g1, pe->k);
      mark(st.D, q + 1, pe->g2, pe->k);
      mark(st.D, q + 2, pe->p, pe->k);
      q += 3;
    } else if (auto d = std::get_if<El::D>(&e.v)) {
      mark(st.D, q, d->a, d->b);
      q += 1;
    }
  }
  // Adds a tiny conductance to ground on node rows only, not on source rows.
  for (std::size_t i = 0; i < n; ++i) G.at(i, i) += 1e-12;
  return true;
}

// The rows the outputs read: every node and source current in the DC solve, else each output's
// node voltage or source current.
Mat output_rows_of(const Netlist& nl, bool dc, std::size_t n, std::size_t N) {
  // At DC every unknown is an output, so y[node] is that node's voltage; compile relies on this.
  if (dc) return Mat::eye(N);
  Mat E(nl.outputs.size(), N);
  for (std::size_t o = 0; o < nl.outputs.size(); ++o) {
    const OutSpec& spec = nl.outputs[o].second;
    if (auto ov = std::get_if<OutSpec::V>(&spec.v)) {
      mark(E, o, ov->p, ov->n);
    } else {
      // A current output reads the negated unknown of its voltage source.
      E.at(o, n + std::get<OutSpec::I>(spec.v).source) = -1.0;
    }
  }
  return E;
}

}  // namespace

Result<Block> Block::compile_with(const Netlist& nl, double dt, bool dc) {
  // The sizes: nodes, voltage sources, states and device ports (the devices listed as met).
  const std::size_t n = nl.nodes.size();
  std::size_t m = 0, S = 0, P = 0;
  Block b;
  for (const El& e : nl.elements) {
    if (std::holds_alternative<El::V>(e.v)) ++m;
    if (!dc) {
      if (std::holds_alternative<El::C>(e.v) || std::holds_alternative<El::L>(e.v)) ++S;
      if (auto k = std::get_if<El::K>(&e.v)) S += k->windings.size();
    }
    if (auto t = std::get_if<El::Triode>(&e.v)) {
      // Each device records its first port index, which is P before the increment.
      b.devices.push_back({Dev{t->tube}, P});
      P += 2;
    } else if (auto pe = std::get_if<El::Pentode>(&e.v)) {
      b.devices.push_back({Dev{pe->tube}, P});
      P += 3;
    } else if (auto d = std::get_if<El::D>(&e.v)) {
      b.devices.push_back({Dev{tube::Rectifier{d->k}}, P});
      P += 1;
    }
  }
  const std::size_t N = n + m, U = nl.inputs.size();

  // The stamps.
  Stamped st{Mat(N, N),
             Mat(N, S),
             Mat(N, U),
             Mat(P, N),
             Mat(S, N),
             Mat(S, S),
             std::vector<double>(S, 0.0)};
  if (auto r = stamp_elements(nl, dt, dc, n, st); !r) return err(r.error());
  const Mat& D = st.D;
  const Mat& Ds = st.Ds;
  const std::vector<double>& sigma = st.sigma;

  // The solved forms: ports, states and outputs from the states, inputs and port currents.
  Mat negDt = D.transpose();
  // -Dᵀ carries the port currents into the node rows.
  for (double& x : negDt.data) x = -x;
  const auto Ginv = st.G.inverse();
  if (!Ginv) return err("a singular circuit (a node with no path?)");
  // The node solution is x = A1 s + A2 u + A3 i for states s, inputs u and port currents i; port
  // voltages are D x.
  const Mat A1 = Mat::mul(*Ginv, st.Bs), A2 = Mat::mul(*Ginv, st.Bu), A3 = Mat::mul(*Ginv, negDt);
  const Mat pfs = Mat::mul(D, A1), pfi = Mat::mul(D, A2), pfc = Mat::mul(D, A3);
  Mat W2 = Mat::mul(Ds, st.Cs);
  for (double& x : W2.data) x *= 2.0;
  Mat sfs = Mat::mul(W2, A1);
  // The next state is sigma_i s_i + 2 (Ds Cs x)_i, the trapezoidal update of each companion
  // source.
  for (std::size_t i = 0; i < S; ++i) sfs.at(i, i) += sigma[i];
  const Mat sfi = Mat::mul(W2, A2), sfc = Mat::mul(W2, A3);

  const Mat E = output_rows_of(nl, dc, n, N);
  const std::size_t O = E.rows;
  const Mat ofs = Mat::mul(E, A1), ofi = Mat::mul(E, A2), ofc = Mat::mul(E, A3);

  // The block: its sizes, rows and working lists.
  b.n_states = S;
  b.n_inputs = U;
  b.n_ports = P;
  b.n_outputs = O;
  // z holds S states, U inputs and P currents, then zeros up to row_stride, so row products can
  // run a multiple of 4 long. predict_rows cover only states and inputs.
  b.pred_stride = round4(S + U);
  b.row_stride = round4(S + U + P);
  b.port_from_state = pfs.data;
  b.port_from_input = pfi.data;
  b.port_from_current = pfc.data;
  b.state_from_state = sfs.data;
  b.state_from_input = sfi.data;
  b.state_from_current = sfc.data;
  b.out_from_state = ofs.data;
  b.out_from_input = ofi.data;
  b.out_from_current = ofc.data;
  b.predict_rows = side_by_side(P, {&pfs, &pfi}, b.pred_stride);
  b.output_rows = side_by_side(O, {&ofs, &ofi, &ofc}, b.row_stride);
  b.state_rows = side_by_side(S, {&sfs, &sfi, &sfc}, b.row_stride);
  b.z.assign(b.row_stride, 0.0);
  b.v.assign(P, 0.0);
  b.v_prev = b.v;
  b.v_hist = b.v;
  b.i_start = b.v;
  b.y.assign(O, 0.0);
  b.p.assign(P, 0.0);
  b.p_prev = b.p;
  b.p_target = b.p;
  b.jac.assign(P * P, 0.0);
  b.dev_jac.assign(3 * P, 0.0);
  b.neg_residual.assign(P, 0.0);
  b.step.assign(P, 0.0);
  b.x_next.assign(S, 0.0);
  b.state_scale.resize(S);
  // The 1e-12 floor keeps every state's scale above zero.
  for (std::size_t i = 0; i < S; ++i) b.state_scale[i] = std::max(std::fabs(Ds.at(i, i)), 1e-12);
  b.state_sign = sigma;
  b.lu.assign(P * P, 0.0);
  b.pivots.resize(P);
  for (std::size_t i = 0; i < P; ++i) b.pivots[i] = i;
  b.cfg = circuit::cfg();
  b.trace = std::getenv("TUBEVERRA_TRACE") != nullptr;
  b.debug = std::getenv("TUBEVERRA_DEBUG") != nullptr;
  return b;
}

Result<Block> Block::compile(const Netlist& nl, double dt, const std::vector<double>& inputs) {
  // A is the block returned; B serves only to find the operating point.
  auto a_result = compile_with(nl, dt, false);
  if (!a_result) return err(a_result.error());
  auto b_result = compile_with(nl, dt, true);
  if (!b_result) return err(b_result.error());
  Block& A = *a_result;
  Block& B = *b_result;
  VERRA_ASSERT(inputs.empty() || inputs.size() == B.n_inputs);

  B.search_operating_point(inputs);
  // Ground reads 0. Other nodes index B.y directly, which works because the DC outputs are the
  // unknowns in order.
  const auto volts = [&](Node node) { return node ? B.y[*node] : 0.0; };

  std::size_t s = 0;
  for (const El& e : nl.elements) {
    if (auto c = std::get_if<El::C>(&e.v)) {
      // States are seeded in stamping order. A capacitor gets its DC voltage times 2C/dt.
      // Inductors and windings get the current through their 1000 S DC short, that is, voltage /
      // 0.001.
      A.z[s++] = (volts(c->a) - volts(c->b)) * (2.0 * c->c / dt);
    } else if (auto l = std::get_if<El::L>(&e.v)) {
      A.z[s++] = (volts(l->a) - volts(l->b)) / 0.001;
    } else if (auto k = std::get_if<El::K>(&e.v)) {
      for (const auto& [a, b] : k->windings) A.z[s++] = (volts(a) - volts(b)) / 0.001;
    }
  }
  VERRA_ASSERT(inputs.size() == A.n_inputs);
  A.set_inputs(inputs);
  // Port voltages start at the DC solution for both this sample and the previous one. p_prev is
  // set equal to p, so history begins consistent.
  A.v = B.v;
  A.v_prev = B.v;
  A.compute_p();
  A.p_prev = A.p;
  A.v_hist = A.v;

  // An empty device list makes all_triodes false, and every device's kind must be alternative 0.
  bool all_triodes = !A.devices.empty();
  for (const auto& d : A.devices) all_triodes = all_triodes && d.first.kind.index() == 0;
  A.small = SOLVE_GENERAL;
  // Two such ports choose SOLVE_TRIODE and four choose SOLVE_TWO_TRIODES. A lone port whose device
  // kind is alternative 2 chooses SOLVE_RECTIFIER. Every other case stays general.
  if (all_triodes && A.n_ports == 2) A.small = SOLVE_TRIODE;
  if (all_triodes && A.n_ports == 4) A.small = SOLVE_TWO_TRIODES;
  if (A.n_ports == 1 && A.devices[0].first.kind.index() == 2) A.small = SOLVE_RECTIFIER;
  // This test comes last, so it overrides every choice above.
  if (env_present("TUBEVERRA_NOSMALL")) A.small = SOLVE_GENERAL;
  return std::move(A);
}

void Block::search_operating_point(const std::vector<double>& inputs) {
  // The inputs ramped up in 20 steps, a Newton solve at each (20 plain passes without inputs).
  std::vector<double> w(n_ports, 0.0);
  for (int r = 1; r <= 20; ++r) {
    // Inputs are scaled by r/20, so an input of 300 gives 15, 30, ..., 300.
    for (std::size_t j = 0; j < inputs.size(); ++j) z[n_states + j] = inputs[j] * (r / 20.0);
    v = w;
    v_prev = w;
    compute_p();
    // A failure is counted, and the ramp continues from whatever v was reached.
    if (!newton(60)) ++failed_solves;
    w = v;
  }
  step_outputs();
}

void Block::set_inputs(const std::vector<double>& values) {
  VERRA_ASSERT(values.size() == n_inputs);
  // The input slots follow the states in z.
  for (std::size_t j = 0; j < n_inputs; ++j) z[n_states + j] = values[j];
}

}  // namespace tubeverra::circuit
