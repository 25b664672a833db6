#pragma once
// The frame drawn around a text field (its padding and border) as part of the
// field: a person who presses just beside the text, on the padding or the
// border, means the field.

#include "framework/app.h"
#include "framework/div.h"
#include "framework/element.h"
#include "text_input/text_input.h"

namespace text_input {

// `frame`, built without children, holding `content` (the element that shows
// `input`, alone or with what sits beside it). A primary press on the
// frame's padding or border is the input's own press: the input takes the
// keyboard and places the caret at the nearest character, or selects the
// word or all of the text for a double or triple press, and a drag from
// there selects as one from the text does. Presses on the text itself, on
// whatever else `content` holds that takes the pointer, and with the other
// buttons are left to their own listeners.
fw::Div pressed_through(fw::Div frame, fw::AnyElement content, const fw::Entity<TextInput>& input);

}  // namespace text_input
