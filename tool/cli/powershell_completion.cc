#include <string>
#include <string_view>
#include <vector>

#include "tool/cli/completion_grammar.h"
#include "tool/cli/shell_completion.h"

namespace vkz {
namespace {

// The script, its generated parts marked: @COMMANDS@ the command words,
// @CASES@ a case of the command switch for each command, @VALUED@ the cases
// of Get-VkzValueKind. It does what the bash completion does, with what
// PowerShell hands a native completer: the command's elements, parsed, and
// the word under the cursor as typed.
constexpr std::string_view script_template = R"ps1(# PowerShell completion of vkz_tool: command words, options, entry names
# folder by folder, files and folders, in the folder of -C DIR when one is
# given; made from the tool's command table. To use it, dot-source it, for
# example from your profile ($PROFILE):
#   . 'C:\Program Files\vkz_tool\share\powershell\vkz_tool.ps1'

Register-ArgumentCompleter -Native -CommandName @('vkz_tool', 'vkz_tool.exe') -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The text a word of the command line stands for, its quotes taken out.
    function Get-VkzText($element) {
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            return [string]$element.Value
        }
        return [string]$element.Extent.Text
    }

    # The word being completed as typed so far, its opening quote taken out.
    function Get-VkzTyped([string]$text) {
        if ($text.StartsWith("'") -or $text.StartsWith('"')) {
            $quote = $text[0]
            $text = $text.Substring(1)
            if ($text.EndsWith([string]$quote)) { $text = $text.Substring(0, $text.Length - 1) }
            if ($quote -eq "'") { $text = $text.Replace("''", "'") }
        }
        return $text
    }

    # `text` as one word of a PowerShell command line.
    function Format-VkzWord([string]$text) {
        if ($text -match '[\s''"`$;,(){}@#&|<>\u2018-\u201E]' -or $text.Length -eq 0) {
            return "'" + ($text -replace "['\u2018-\u201B]", '$0$0') + "'"
        }
        return $text
    }

    # Whether a word after the command word is an option: it starts with
    # "--" or with '-' and a letter (not "-inf" or "-nan", numbers), or is
    # "-0" to a command that takes it.
    function Test-VkzOption([string]$word) {
        if ($word -cmatch '^--.') { return $true }
        if ($word -match '^-(inf|nan)') { return $false }
        if ($word -cmatch '^-[a-zA-Z]') { return $true }
        return $word -ceq '-0' -and $options -ccontains '-0'
    }

    # What the value of the option spelled `spelling` is; $null for an
    # option that takes none.
    function Get-VkzValueKind([string]$spelling) {
        switch -CaseSensitive ($spelling) {
@VALUED@            default { return $null }
        }
    }

    # The entry names (or patterns) that continue `text`, asked of the tool,
    # which prints them ended by NUL: none when it fails (no archive here).
    function Get-VkzEntries([string]$kind, [string]$text) {
        $arguments = @()
        if ($directory) { $arguments += @('-C', $directory) }
        $arguments += @('__complete', $kind, '--')
        # An empty word may not reach a program: no TEXT is the empty one.
        if ($text.Length -gt 0) { $arguments += $text }
        $encoding = [Console]::OutputEncoding
        try {
            [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
            $output = & $tool @arguments 2> $null
            if ($LASTEXITCODE -ne 0) { return @() }
        } catch {
            return @()
        } finally {
            [Console]::OutputEncoding = $encoding
        }
        return @((@($output) -join "`n").Split([char]0) | Where-Object { $_.Length -gt 0 })
    }

    # The folders (or files and folders) whose names continue `text`, in the
    # folder of -C when one is given; a folder ends with its separator.
    function Get-VkzPaths([bool]$foldersOnly, [string]$text) {
        $cut = $text.LastIndexOfAny([char[]]@('/', '\'))
        $folder = $text.Substring(0, $cut + 1)
        $start = $text.Substring($cut + 1)
        $where = $folder
        if ($directory -and -not [System.IO.Path]::IsPathRooted($text)) {
            $where = [System.IO.Path]::Combine($directory, $folder)
        }
        if ($where.Length -eq 0) { $where = '.' }
        $separator = '\'
        if ($cut -ge 0) { $separator = [string]$text[$cut] }
        try {
            $full = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($where)
            $found = @([System.IO.Directory]::GetFileSystemEntries($full))
        } catch {
            return @()
        }
        $answers = @()
        foreach ($path in $found) {
            $name = [System.IO.Path]::GetFileName($path)
            if (-not $name.StartsWith($start, [System.StringComparison]::OrdinalIgnoreCase)) { continue }
            if ($name.StartsWith('.', [System.StringComparison]::Ordinal) -and
                -not $start.StartsWith('.', [System.StringComparison]::Ordinal)) { continue }
            if ([System.IO.Directory]::Exists($path)) {
                $answers += $folder + $name + $separator
            } elseif (-not $foldersOnly) {
                $answers += $folder + $name
            }
        }
        return $answers
    }

    # The answers of kind `kind` for the text of the word from `at` on, as
    # completion results for the whole word.
    function Get-VkzAnswers([string]$kind, [int]$at) {
        $before = $typed.Substring(0, $at)
        $value = $typed.Substring($at)
        switch ($kind) {
            'names' { $answers = Get-VkzEntries 'names' $value }
            'patterns' { $answers = Get-VkzEntries 'patterns' $value }
            'dirs' { $answers = Get-VkzPaths $true $value }
            'files' { $answers = Get-VkzPaths $false $value }
            default { $answers = @() }
        }
        foreach ($answer in @($answers | Where-Object { $_ } | Sort-Object -CaseSensitive)) {
            $word = Format-VkzWord ($before + $answer)
            [System.Management.Automation.CompletionResult]::new($word, $answer, 'ParameterValue', $answer)
        }
    }

    # Words offered as they are: command words and options.
    function Get-VkzWords([string[]]$candidates, [string]$resultType) {
        foreach ($candidate in $candidates) {
            if ($candidate.StartsWith($typed, [System.StringComparison]::Ordinal)) {
                [System.Management.Automation.CompletionResult]::new($candidate, $candidate, $resultType, $candidate)
            }
        }
    }

    # The words before the one completed, and that one.
    $words = @()
    foreach ($element in $commandAst.CommandElements) {
        if ($element.Extent.EndOffset -lt $cursorPosition) { $words += Get-VkzText $element }
    }
    $typed = Get-VkzTyped $wordToComplete
    $tool = $words[0]

    # What the word completed is after the words before it.
    $command = $null
    $directory = $null
    $position = 0
    $kind = $null
    $ended = $false
    $options = @()
    $valued = @()
    $kinds = @()
    $repeats = $false
    for ($i = 1; $i -lt $words.Count -and $null -eq $kind; $i++) {
        $word = $words[$i]
        if ($null -eq $command) {
            if ($word -ceq '-C' -or $word -ceq '--directory') {
                if ($i + 1 -eq $words.Count) { $kind = 'dirs' } else { $directory = $words[$i + 1]; $i++ }
            } elseif ($word.StartsWith('--directory=', [System.StringComparison]::Ordinal)) {
                $directory = $word.Substring(12)
            } elseif (-not $word.StartsWith('-', [System.StringComparison]::Ordinal)) {
                $command = $word
                switch -CaseSensitive ($command) {
@CASES@                    default { return }
                }
            }
        } elseif ($ended) {
            $position++
        } elseif ($word -ceq '--') {
            $ended = $true
        } elseif (Test-VkzOption $word) {
            if ($valued -ccontains $word) {
                if ($i + 1 -eq $words.Count) { $kind = Get-VkzValueKind $word; if ($null -eq $kind) { return } }
                else { $i++ }
            }
        } else {
            $position++
        }
    }

    if ($null -ne $kind) {
        Get-VkzAnswers $kind 0
    } elseif ($null -eq $command) {
        if ($typed.StartsWith('--directory=', [System.StringComparison]::Ordinal)) {
            Get-VkzAnswers 'dirs' 12
        } else {
            Get-VkzWords @(@COMMANDS@'-C', '--directory', '--help', '-h', '--version') 'ParameterValue'
        }
    } elseif (-not $ended -and ($typed -ceq '-' -or $typed -ceq '--' -or (Test-VkzOption $typed))) {
        $spelled = $typed.Split('=')[0]
        $long = $typed.StartsWith('--', [System.StringComparison]::Ordinal)
        if ($long -and $typed.Contains('=') -and $valued -ccontains $spelled -and
            $null -ne (Get-VkzValueKind $spelled)) {
            Get-VkzAnswers (Get-VkzValueKind $spelled) ($spelled.Length + 1)
        } elseif ($typed.Length -gt 2 -and -not $long -and
                  $valued -ccontains $typed.Substring(0, 2) -and
                  $null -ne (Get-VkzValueKind $typed.Substring(0, 2))) {
            Get-VkzAnswers (Get-VkzValueKind $typed.Substring(0, 2)) 2
        } else {
            Get-VkzWords $options 'ParameterName'
        }
    } else {
        if ($position -ge $kinds.Count -and $repeats) { $position = $kinds.Count - 1 }
        if ($position -lt $kinds.Count) { Get-VkzAnswers $kinds[$position] 0 }
    }
}
)ps1";

// `words` as the elements of a PowerShell array: "'a', 'b'".
template <typename list, typename spell>
std::string array_of(const list& words, spell spelling) {
  std::string text;
  for (const auto& word : words) {
    text += text.empty() ? "'" : ", '";
    text += spelling(word);
    text += '\'';
  }
  return text;
}

std::string command_case(const command_completion& command) {
  std::vector<std::string> options;
  std::vector<std::string> valued;
  for (const option_completion& option : command.options) {
    options.push_back(option.spelling);
    if (option.takes_value) valued.push_back(option.spelling);
  }
  const auto same = [](const std::string& word) { return word; };
  std::string line = "                    '";
  line += command.word;
  line += "' { $options = @(";
  line += array_of(options, same);
  line += "); $valued = @(";
  line += array_of(valued, same);
  line += "); $kinds = @(";
  line += array_of(command.operands, completion_kind_word);
  line += command.last_repeats ? "); $repeats = $true }\n" : "); $repeats = $false }\n";
  return line;
}

std::string value_cases() {
  std::string cases;
  for (const option_completion& option : valued_options()) {
    cases += "            '";
    cases += option.spelling;
    cases += "' { return '";
    cases += completion_kind_word(option.value);
    cases += "' }\n";
  }
  return cases;
}

}  // namespace

std::string powershell_completion_script() {
  std::string commands;
  std::string cases;
  for (const command_completion& command : command_completions()) {
    commands += '\'';
    commands += command.word;
    commands += "', ";
    cases += command_case(command);
  }
  std::string script(script_template);
  fill_marker(&script, "@VALUED@", value_cases());
  fill_marker(&script, "@CASES@", cases);
  fill_marker(&script, "@COMMANDS@", commands);
  return script;
}

}  // namespace vkz
