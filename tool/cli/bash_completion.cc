#include <string>
#include <string_view>

#include "tool/cli/completion_grammar.h"
#include "tool/cli/shell_completion.h"

namespace vkz {
namespace {

// The script, its generated parts marked: @COMMANDS@ the command words,
// @CASES@ a case of _vkz_tool_command for each command, @VALUED@ the cases of
// _vkz_tool_value_kind. The words are those of the whole command line up to
// the cursor (COMP_LINE), read as the shell reads them, since COMP_WORDS
// breaks a word at '=' and ':' and keeps its quotes; a test that sets only
// COMP_WORDS and COMP_CWORD gets those words joined by blanks.
constexpr std::string_view script_template = R"bash(# bash completion of vkz_tool: command words, options, entry names, files and
# folders, made from the tool's command table. Needs bash 4.4 or newer.

# Splits the command line up to the cursor into words as the shell reads
# them, quotes and backslashes taken out: _vkz_tool_words, the last being the
# word completed, and _vkz_tool_kept, how many of its characters readline
# keeps (those up to an open quote or to the last character of
# COMP_WORDBREAKS, such as '=' or ':'), so that the answers replace the rest.
_vkz_tool_split() {
  local line=${COMP_LINE-} point=${COMP_POINT-0}
  if [[ -z ${COMP_LINE+set} ]]; then
    local IFS=' '
    line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    point=${#line}
  fi
  line=${line:0:point}
  local breaks=${COMP_WORDBREAKS-}
  breaks=${breaks//[\"\'[:space:]]/}
  local word='' quote='' started='' opened=0 c i
  _vkz_tool_words=()
  _vkz_tool_kept=0
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    case $quote in
      \') if [[ $c == \' ]]; then quote=''; else word+=$c; fi ;;
      \") if [[ $c == \" ]]; then quote=''
          elif [[ $c == \\ && ${line:i+1:1} == [\$\`\"\\] ]]; then word+=${line:i+1:1}; ((i++))
          else word+=$c; fi ;;
      \$) _vkz_tool_ansi_c ;;
      *) _vkz_tool_plain ;;
    esac
  done
  [[ -n $quote ]] && _vkz_tool_kept=$opened
  _vkz_tool_words+=("$word")
}

# One character of _vkz_tool_split outside quotes.
_vkz_tool_plain() {
  case $c in
    [[:space:]])
      [[ -n $started ]] && _vkz_tool_words+=("$word")
      word='' started='' _vkz_tool_kept=0
      return ;;
    \\) word+=${line:i+1:1}; ((i++)) ;;
    \'|\") quote=$c opened=${#word} ;;
    \$) if [[ ${line:i+1:1} == \' ]]; then quote=$c opened=${#word}; ((i++)); else word+=$c; fi ;;
    \~) if [[ -z $started && ( -z ${line:i+1:1} || ${line:i+1:1} == / ) ]]; then word+=$HOME
        else word+=$c; fi ;;
    *) word+=$c
       [[ -n $breaks && $breaks == *"$c"* ]] && _vkz_tool_kept=${#word} ;;
  esac
  started=1
}

# One character of _vkz_tool_split inside $'...'.
_vkz_tool_ansi_c() {
  if [[ $c == \' ]]; then quote=''; return; fi
  if [[ $c == \\ ]]; then
    local code
    ((i++))
    c=${line:i:1}
    case $c in
      x) code=${line:i+1:2}; code=${code%%[!0-9a-fA-F]*}
         [[ -n $code ]] && printf -v c "\\x$code"; ((i += ${#code})) ;;
      [0-7]) code=${line:i:3}; code=${code%%[!0-7]*}
             printf -v c "\\$code"; ((i += ${#code} - 1)) ;;
      [abefnrtv]) printf -v c "\\$c" ;;
    esac
  fi
  word+=$c
}

# Sets the command's options, those that take a value, what each operand
# is, and whether the last repeats; false for a word that is no command.
_vkz_tool_command() {
  case $1 in
@CASES@    *) return 1 ;;
  esac
}

# Whether the word $1 after the command word is an option: it starts with
# "--" or with '-' and a letter (not "-inf" or "-nan", which are numbers), or
# is "-0" to a command that takes it.
_vkz_tool_is_option() {
  case $1 in
    --?*) return 0 ;;
    -[iI][nN][fF]*|-[nN][aA][nN]*) return 1 ;;
    -[a-zA-Z]*) return 0 ;;
    -0) [[ " $options " == *" -0 "* ]] ;;
    *) return 1 ;;
  esac
}

# The kind of the value of the option spelled $1 in `kind`; false for an
# option that takes none.
_vkz_tool_value_kind() {
  case $1 in
@VALUED@    *) return 1 ;;
  esac
}

# Sets COMPREPLY to the entry names (or patterns) that continue $2, asked of
# the tool, which prints them ended by NUL: none when it fails (no archive
# here). They are read from a file, which bash reads a block at a time (a
# pipe it reads a byte at a time), straight into COMPREPLY (a million
# answers take a second to copy).
_vkz_tool_entries() {
  local listing run=("${words[0]}")
  [[ -n $directory ]] && run+=(-C "$directory")
  listing=$(mktemp "${TMPDIR:-/tmp}/vkz_tool_completion.XXXXXX" 2> /dev/null) || return
  if "${run[@]}" __complete "$1" -- "$2" > "$listing" 2> /dev/null; then
    mapfile -d '' -t COMPREPLY < "$listing"
  fi
  rm -f -- "$listing"
}

# Sets COMPREPLY to the folders (dirs) or files and folders (files) whose
# names continue $2, in the folder of -C when one is given; a folder ends
# with '/'.
_vkz_tool_paths() {
  local base='' path found globbing
  [[ -n $directory && $2 != /* ]] && base=${directory%/}/
  globbing=$(shopt -p nullglob failglob)
  shopt -s nullglob
  shopt -u failglob
  found=("$base$2"*)
  eval "$globbing"
  for path in "${found[@]}"; do
    if [[ -d $path ]]; then
      COMPREPLY+=("${path#"$base"}/")
    elif [[ $1 == files ]]; then
      COMPREPLY+=("${path#"$base"}")
    fi
  done
}

# Sets COMPREPLY to the answers of kind $1 for the text of the word from
# character $2 on, written as readline replaces it: from _vkz_tool_kept on.
_vkz_tool_answer() {
  local at=$2 value=${cur:$2}
  case $1 in
    names|patterns) _vkz_tool_entries "$1" "$value" ;;
    dirs|files) _vkz_tool_paths "$1" "$value" ;;
    *) return ;;
  esac
  if ((kept < at)); then
    COMPREPLY=("${COMPREPLY[@]/#/"${cur:kept:at-kept}"}")
  elif ((kept > at)); then
    COMPREPLY=("${COMPREPLY[@]#"${cur:at:kept-at}"}")
  fi
  compopt -o filenames 2> /dev/null
  # A long list stays in the order given (table order, each answer once):
  # readline sorts a million answers in half a second.
  if ((${#COMPREPLY[@]} > 10000)); then compopt -o nosort 2> /dev/null; fi
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2> /dev/null
  fi
}

# What the word being completed is after the words before it: sets
# `command`, `directory` (of -C), `position` (operands before it) and, when
# the word is an option's value, `kind`.
_vkz_tool_read() {
  local i word ended=''
  for ((i = 1; i < count - 1; i++)); do
    word=${words[i]}
    if [[ -z $command ]]; then
      case $word in
        -C|--directory)
          if ((i + 1 == count - 1)); then kind=dirs; return; fi
          directory=${words[i + 1]}
          ((i++)) ;;
        --directory=*) directory=${word#--directory=} ;;
        -*) ;;
        *) command=$word
           _vkz_tool_command "$command" || return 1 ;;
      esac
    elif [[ -n $ended ]]; then ((position++))
    elif [[ $word == -- ]]; then ended=1
    elif _vkz_tool_is_option "$word"; then
      if [[ " $valued " == *" $word "* ]]; then
        if ((i + 1 == count - 1)); then _vkz_tool_value_kind "$word"; return; fi
        ((i++))
      fi
    else ((position++))
    fi
  done
  [[ -z $ended ]] && options_open=1
}

_vkz_tool() {
  local IFS=$' \t\n' _vkz_tool_words _vkz_tool_kept
  _vkz_tool_split
  local words=("${_vkz_tool_words[@]}")
  local count=${#words[@]} cur=${words[${#words[@]} - 1]} kept=$_vkz_tool_kept
  local command='' directory='' position=0 kind='' options_open=''
  local options='' valued='' kinds=() repeats=''
  COMPREPLY=()
  _vkz_tool_read || return 0
  if [[ -n $kind ]]; then
    _vkz_tool_answer "$kind" 0
  elif [[ -z $command ]]; then
    if [[ $cur == --directory=* ]]; then
      _vkz_tool_answer dirs 12
    else
      mapfile -t COMPREPLY < <(compgen -W '@COMMANDS@-C --directory --help -h --version' -- "$cur")
    fi
  elif [[ -n $options_open ]] && { [[ $cur == - || $cur == -- ]] || _vkz_tool_is_option "$cur"; }; then
    _vkz_tool_option_answer
  else
    if ((position >= ${#kinds[@]})) && [[ -n $repeats ]]; then position=$((${#kinds[@]} - 1)); fi
    _vkz_tool_answer "${kinds[position]-none}" 0
  fi
  return 0
}

# The options that continue the word, or the value of one written in it:
# "--include=u", "-iu".
_vkz_tool_option_answer() {
  local spelled=${cur%%=*}
  if [[ $cur == --*=* && " $valued " == *" $spelled "* ]] && _vkz_tool_value_kind "$spelled"; then
    _vkz_tool_answer "$kind" $((${#spelled} + 1))
  elif [[ ${#cur} -gt 2 && $cur != --* && " $valued " == *" ${cur:0:2} "* ]] &&
      _vkz_tool_value_kind "${cur:0:2}"; then
    _vkz_tool_answer "$kind" 2
  else
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
}

complete -F _vkz_tool vkz_tool vkz_tool.exe
)bash";

std::string command_case(const command_completion& command) {
  std::string options;
  std::string valued;
  for (const option_completion& option : command.options) {
    options += options.empty() ? "" : " ";
    options += option.spelling;
    if (!option.takes_value) continue;
    valued += valued.empty() ? "" : " ";
    valued += option.spelling;
  }
  std::string line = "    " + std::string(command.word) + ") options='" + options + "' valued='" +
                     valued + "' kinds=(";
  for (std::size_t k = 0; k < command.operands.size(); ++k) {
    line += k == 0 ? "" : " ";
    line += completion_kind_word(command.operands[k]);
  }
  line += command.last_repeats ? ") repeats=1 ;;\n" : ") ;;\n";
  return line;
}

// One case for each kind of value: "    -i|--include|-x|--exclude) kind=patterns ;;".
std::string value_cases() {
  std::string cases;
  for (completion_kind kind : {completion_kind::none, completion_kind::names,
                               completion_kind::patterns, completion_kind::folders,
                               completion_kind::paths}) {
    std::string spellings;
    for (const option_completion& option : valued_options()) {
      if (option.value != kind) continue;
      spellings += spellings.empty() ? "" : "|";
      spellings += option.spelling;
    }
    if (spellings.empty()) continue;
    cases += "    " + spellings + ") kind=" + completion_kind_word(kind) + " ;;\n";
  }
  return cases;
}

}  // namespace

std::string bash_completion_script() {
  std::string commands;
  std::string cases;
  for (const command_completion& command : command_completions()) {
    commands += command.word;
    commands += ' ';
    cases += command_case(command);
  }
  std::string script(script_template);
  fill_marker(&script, "@COMMANDS@", commands);
  fill_marker(&script, "@CASES@", cases);
  fill_marker(&script, "@VALUED@", value_cases());
  return script;
}

}  // namespace vkz
