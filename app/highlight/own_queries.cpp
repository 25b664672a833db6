/*
 * Holds the tree-sitter highlight queries for three grammars as constant text. Each pattern ties a
 * syntax node or a quoted token to a capture name after "@", and highlight_for_capture gives the
 * id for such a name. Order carries meaning: an HCL identifier is first a variable, then a type
 * directly in a block or a property in an attribute, and would stay a variable if the general
 * pattern came last. Node names must exist in the grammar, as one unknown name makes the whole
 * query fail to compile. The raw strings end at )q", because a plain )" occurs inside the
 * patterns.
 */
#include "highlight/own_queries.h"

namespace highlight {

// Later patterns win over earlier ones for the same node: general first.
const std::string_view HCL_HIGHLIGHTS = R"q((identifier) @variable
(comment) @comment
(block (identifier) @type)
(block (string_lit) @string)
(attribute (identifier) @property)
(object_elem key: (expression (variable_expr (identifier) @property)))
(get_attr (identifier) @property)
(function_call (identifier) @function)
(string_lit) @string
(quoted_template) @string
(template_literal) @string
(heredoc_template) @string
[(heredoc_identifier) (heredoc_start)] @punctuation.delimiter
[(template_interpolation_start) (template_interpolation_end)
 (template_directive_start) (template_directive_end)] @punctuation.special
(numeric_lit) @number
(bool_lit) @boolean
(null_lit) @constant.builtin
(ellipsis) @punctuation.special
["for" "endfor" "in" "if" "else" "endif"] @keyword
["{" "}" "[" "]" "(" ")"] @punctuation.bracket
["." ".*" "," "[*]"] @punctuation.delimiter
["!" "*" "/" "%" "+" "-" ">" ">=" "<" "<=" "==" "!=" "&&" "||" "?" ":" "=>" "="] @operator
)q";

// The first pattern takes every identifier, and the later ones reclaim those with a known role. In
// "class A { void g() {} }", A starts as a variable and ends as a type, and g ends as a method. A
// new role therefore goes below the first line.
const std::string_view GROOVY_HIGHLIGHTS = R"q((identifier) @variable
[(line_comment) (block_comment) (shebang)] @comment
(type_identifier) @type
[(integral_type) (floating_point_type) (boolean_type) (void_type)] @type.builtin
(class_declaration name: (identifier) @type)
(interface_declaration name: (identifier) @type)
(enum_declaration name: (identifier) @type)
(method_declaration name: (identifier) @function.method)
(constructor_declaration name: (identifier) @constructor)
(function_definition name: (identifier) @function)
(method_invocation name: (identifier) @function.method)
(juxt_function_call name: (identifier) @function)
(formal_parameter name: (identifier) @variable.parameter)
(field_access field: (identifier) @property)
(map_item key: (identifier) @property)
(annotation name: (identifier) @attribute)
(marker_annotation name: (identifier) @attribute)
"@" @attribute
(string_literal) @string
(escape_sequence) @string.escape
(string_interpolation) @embedded
(character_literal) @character
[(decimal_integer_literal) (hex_integer_literal) (octal_integer_literal) (binary_integer_literal)] @number
[(decimal_floating_point_literal) (hex_floating_point_literal)] @float
[(true) (false)] @boolean
(null_literal) @constant.builtin
[(this) (super)] @variable.builtin
["if" "else" "switch" "case" "default" "when"] @conditional
["for" "while" "do" "break" "continue"] @repeat
["try" "catch" "finally" "throw" "throws"] @exception
["import" "package"] @include
["def" "class" "interface" "enum" "record" "extends" "implements" "permits" "return" "new" "in" "as"
 "instanceof" "assert" "yield" "with" "static" "final" "public" "private" "protected" "abstract"
 "synchronized" "volatile" "transient" "native" "strictfp" "sealed" "non-sealed"] @keyword
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ";" ":" "::"] @punctuation.delimiter
["=" "==" "!=" "<" "<=" ">" ">=" "+" "-" "*" "/" "%" "**" "++" "--" "!" "&&" "||" "&" "|" "^" "~"
 "<<" ">>" ">>>" "+=" "-=" "*=" "/=" "%=" "&=" "|=" "^=" "<<=" ">>=" ">>>=" "?" "->" ".." "..."] @operator
)q";

// The statement nodes themselves are captured, not a word inside them, so a whole startif is a
// keyword except where a nested node has its own capture.
const std::string_view JINJA_HIGHLIGHTS = R"q((jinja_stuff) @variable
(comment) @comment
[(startfor) (endfor) (startif) (endif) (elif_statement) (else_statement) (startblock) (endblock)
 (startmacro) (endmacro) (startcall) (endcall) (startfilter) (endfilter) (startraw) (endraw)
 (starttrans) (endtrans) (startwith) (endwith) (startautoescape) (endautoescape) (endset)
 (extends_statement) (include_statement) (import_statement) (from_statement) (do_statement)
 (debug_statement) (pluralize)] @keyword
(whitespace_control) @operator
["{{" "}}" "{%" "%}" "{#" "#}"] @punctuation.special
)q";

}  // namespace highlight
