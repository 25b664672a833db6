// The Comments pane.

#include "sidebar/sidebar.h"

namespace sidebar {

fw::AnyElement render_comments_pane(RepoView&, fw::Window&, TabCx&) {
  return fw::div().id("comments-pane").flex_1().min_h(fw::Length::px(0)).flex_col().into_element();
}

}  // namespace sidebar
