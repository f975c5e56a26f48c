// The "view" suite: layout in the fit modes, zoom about the cursor, panning with clamping,
// whole-pixel placement at 100 %, the zoom ladder and empty sizes.
#include <cmath>

#include "canvas/ViewState.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

bool Near(float expected, float actual) {
    return std::fabs(expected - actual) <= 0.01f;
}

bool Whole(float v) {
    return std::nearbyint(v) == v;
}

}  // namespace

void ViewStateTests::Run() {
    const SizeF view{1000, 600};
    const SizeF large{4000, 3000};
    const SizeF small{200, 100};

    ViewState v;
    RectF r = v.Layout(view, large);
    SelfTest::Check(Near(0.2f, v.Zoom), "fit-down zoom for 4000x3000 in 1000x600");
    SelfTest::Check(Near(800, r.Width) && Near(600, r.Height) && Near(100, r.X) && Near(0, r.Y),
                    "fit-down rectangle is centred");

    r = v.Layout(view, small);
    SelfTest::Check(Near(1, v.Zoom) && Near(400, r.X) && Near(250, r.Y),
                    "small image stays 100% and centred");

    v.Mode = FitMode::FitAll;
    v.Layout(view, small);
    SelfTest::Check(Near(5, v.Zoom), "fit-all enlarges a small image");

    ViewState w;
    const PointF cursor{300, 200};
    const RectF r0 = w.Layout(view, large);
    const PointF p0{(cursor.X - r0.X) / w.Zoom, (cursor.Y - r0.Y) / w.Zoom};
    w.ZoomAt(cursor, 4, view, large);
    const RectF r1 = w.Layout(view, large);
    const PointF p1{(cursor.X - r1.X) / w.Zoom, (cursor.Y - r1.Y) / w.Zoom};
    SelfTest::Check(w.Mode == FitMode::Manual && Near(0.8f, w.Zoom),
                    "zoom at cursor switches to manual and scales");
    SelfTest::Check(std::fabs(p0.X - p1.X) <= 1 && std::fabs(p0.Y - p1.Y) <= 1,
                    "zoom keeps the image point under the cursor");

    w.Pan({-100000, -100000}, view, large);
    r = w.Layout(view, large);
    SelfTest::Check(r.X + r.Width >= 499 && r.Y + r.Height >= 299,
                    "pan stops with the image edge at the viewport centre");

    ViewState u;
    u.ActualSize(view, small);
    u.Pan({300, 300}, view, small);
    r = u.Layout(view, small);
    SelfTest::Check(Near(400, r.X) && Near(250, r.Y), "a small image cannot be panned off centre");

    u.ActualSize(view, large);
    r = u.Layout(view, large);
    SelfTest::Check(Whole(r.X) && Whole(r.Y), "100% placement is on whole pixels");

    SelfTest::Check(
        Near(1.5f, ViewState::NextStep(1, true)) && Near(0.6666667f, ViewState::NextStep(1, false)),
        "zoom ladder around 100%");
    SelfTest::Check(
        ViewState::NextStep(0.0001f, false) == 0.01f && ViewState::NextStep(500, true) == 128.0f,
        "ladder ends are clamped");

    SelfTest::Check(u.Layout({0, 0}, large).Width == 0 && u.Layout(view, {0, 0}).Width == 0,
                    "empty viewport or image gives an empty rectangle");
}

}  // namespace lumora
