// protoc plugin that adds to the C++ code of every schema file:
//   - a QDebug operator for each message and each printed enum, declared in the .pb.h and
//     defined in the .pb.cc;
//   - Q_DECLARE_METATYPE for the same types, and one registration routine per file that
//     registers each type under its "::" name (an alias of the generated "_" name), called
//     by a static initializer of the .pb.cc.
// It writes through protoc's insertion points, so it runs in the same protoc call as the C++
// generator. Everything it does is driven by the schema; comments in the schema mark the
// exceptions: "@secret" on a field prints only whether it holds text (or its byte count),
// "@unprinted" before an enum or before the package statement suppresses printers and
// registration for that enum or the whole file.

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::SourceLocation;
using google::protobuf::compiler::GeneratorContext;

bool commentHas(const SourceLocation& location, const char* marker)
{
    return location.leading_comments.find(marker) != std::string::npos ||
           location.trailing_comments.find(marker) != std::string::npos;
}

template <typename T>
bool hasMarker(const T* descriptor, const char* marker)
{
    SourceLocation location;
    if (!descriptor->GetSourceLocation(&location))
        return false;
    return commentHas(location, marker);
}

bool fileUnprinted(const FileDescriptor* file)
{
    SourceLocation location;
    // Path {2} is the package statement of FileDescriptorProto.
    if (!file->GetSourceLocation(std::vector<int>{2}, &location))
        return false;
    return commentHas(location, "@unprinted");
}

bool enumPrinted(const EnumDescriptor* descriptor)
{
    return !fileUnprinted(descriptor->file()) && !hasMarker(descriptor, "@unprinted");
}

// "proto.desktop.KeyEvent.Flags" -> "proto::desktop::KeyEvent::Flags".
std::string qualifiedName(const std::string& full_name)
{
    std::string result;
    for (char c : full_name)
    {
        if (c == '.')
            result += "::";
        else
            result += c;
    }
    return result;
}

// The generated C++ class or enum name, relative to the package namespace: nested names are
// joined with "_" by protoc.
template <typename T>
std::string flatName(const T* descriptor)
{
    const std::string& package = descriptor->file()->package();
    std::string relative = descriptor->full_name().substr(package.empty() ? 0 : package.size() + 1);
    for (char& c : relative)
    {
        if (c == '.')
            c = '_';
    }
    return relative;
}

template <typename T>
std::string cppName(const T* descriptor)
{
    return qualifiedName(descriptor->file()->package()) + "::" + flatName(descriptor);
}

std::string registerFunctionName(const FileDescriptor* file)
{
    std::string base = file->name();
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    base = base.substr(0, base.rfind('.'));

    const std::string& package = file->package();
    const size_t dot = package.rfind('.');
    const std::string last = dot == std::string::npos ? package : package.substr(dot + 1);
    if (base == last)
        return "registerMetaTypes";

    std::string camel;
    bool upper = true;
    for (char c : base)
    {
        if (c == '_')
        {
            upper = true;
            continue;
        }
        camel += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return "register" + camel + "MetaTypes";
}

// The accessor name as protoc's C++ generator makes it: the field name in lower case, with
// "_" appended when it is a C++ keyword.
std::string accessorName(const FieldDescriptor* field)
{
    static const std::set<std::string> kKeywords = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool",
        "break", "case", "catch", "char", "class", "compl", "const", "constexpr", "const_cast",
        "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else",
        "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
        "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
        "reinterpret_cast", "return", "short", "signed", "sizeof", "static", "static_assert",
        "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
        "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
        "volatile", "wchar_t", "while", "xor", "xor_eq", "char8_t", "char16_t", "char32_t",
        "concept", "consteval", "constinit", "co_await", "co_return", "co_yield", "requires",
    };
    std::string name = field->name();
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kKeywords.count(name) != 0)
        name += '_';
    return name;
}

void collectMessages(const Descriptor* message, std::vector<const Descriptor*>* out)
{
    out->push_back(message);
    for (int i = 0; i < message->nested_type_count(); ++i)
        collectMessages(message->nested_type(i), out);
}

// Top-level enums in file order, then the nested enums of each message in message pre-order.
std::vector<const EnumDescriptor*> printedEnums(const FileDescriptor* file,
                                                const std::vector<const Descriptor*>& messages)
{
    std::vector<const EnumDescriptor*> result;
    for (int i = 0; i < file->enum_type_count(); ++i)
    {
        if (enumPrinted(file->enum_type(i)))
            result.push_back(file->enum_type(i));
    }
    for (const Descriptor* message : messages)
    {
        for (int i = 0; i < message->enum_type_count(); ++i)
        {
            if (enumPrinted(message->enum_type(i)))
                result.push_back(message->enum_type(i));
        }
    }
    return result;
}

// Code that prints one value of |field| held in the expression |value| on the QDebug |d|.
std::string valueCode(const FieldDescriptor* field, const std::string& value)
{
    const bool secret = hasMarker(field, "@secret");
    switch (field->type())
    {
        case FieldDescriptor::TYPE_STRING:
            return secret ? "::proto::detail::printSecretText(d, " + value + ");"
                          : "::proto::detail::printText(d, " + value + ");";
        case FieldDescriptor::TYPE_BYTES:
            return secret ? "d << static_cast<qulonglong>(" + value + ".size());"
                          : "::proto::detail::printHex(d, " + value + ");";
        case FieldDescriptor::TYPE_ENUM:
            if (enumPrinted(field->enum_type()))
                return "d << " + value + ";";
            return "d << static_cast<int>(" + value + ");";
        default:
            return "d << " + value + ";";
    }
}

std::string messagePrinter(const Descriptor* message)
{
    const std::string type = flatName(message);
    std::string code = "QDebug operator<<(QDebug d, const " + type + "& m)\n{\n";
    code += "    d << \"" + message->name() + "(\";\n";
    for (int i = 0; i < message->field_count(); ++i)
    {
        const FieldDescriptor* field = message->field(i);
        const std::string& name = field->name();
        const std::string accessor = accessorName(field);

        if (field->is_repeated())
        {
            code += "    for (int i = 0; i < m." + accessor + "_size(); ++i)\n    {\n";
            code += "        d << \"" + name + "#\" << i << \":\";\n";
            code += "        " + valueCode(field, "m." + accessor + "(i)") + "\n    }\n";
        }
        else if (field->type() == FieldDescriptor::TYPE_MESSAGE)
        {
            code += "    if (m.has_" + accessor + "())\n";
            code += "        d << \"" + name + ":\" << m." + accessor + "();\n";
        }
        else
        {
            code += "    d << \"" + name + ":\";\n";
            code += "    " + valueCode(field, "m." + accessor + "()") + "\n";
        }
    }
    code += "    return d << \")\";\n}\n\n";
    return code;
}

std::string enumPrinter(const EnumDescriptor* descriptor)
{
    std::string code = "QDebug operator<<(QDebug d, " + flatName(descriptor) + " value)\n{\n";
    code += "    static const ::proto::detail::EnumName kNames[] = {\n";
    for (int i = 0; i < descriptor->value_count(); ++i)
    {
        code += "        { " + std::to_string(descriptor->value(i)->number()) + ", \"" +
                descriptor->value(i)->name() + "\" },\n";
    }
    code += "    };\n";
    code += "    return ::proto::detail::printEnum(d, value, kNames, std::size(kNames), \"" +
            qualifiedName(descriptor->full_name()) + "(UNKNOWN)\");\n}\n\n";
    return code;
}

void insert(GeneratorContext* context, const std::string& file, const std::string& point,
            const std::string& text)
{
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(
        context->OpenForInsert(file, point));
    google::protobuf::io::Printer printer(stream.get(), '$');
    printer.PrintRaw(text);
}

class PrinterGenerator final : public google::protobuf::compiler::CodeGenerator
{
public:
    // An optional scalar is printed like any other field (its value, the default when unset).
    uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }

    bool Generate(const FileDescriptor* file, const std::string& /* parameter */,
                  GeneratorContext* context, std::string* /* error */) const override
    {
        if (fileUnprinted(file))
            return true;

        std::vector<const Descriptor*> messages;
        for (int i = 0; i < file->message_type_count(); ++i)
            collectMessages(file->message_type(i), &messages);
        const std::vector<const EnumDescriptor*> enums = printedEnums(file, messages);

        const std::string base = file->name().substr(0, file->name().rfind('.'));
        const std::string header = base + ".pb.h";
        const std::string source = base + ".pb.cc";
        const std::string function = registerFunctionName(file);

        std::string declarations;
        std::string metatypes;
        std::string definitions;
        std::string registrations;
        for (const EnumDescriptor* descriptor : enums)
        {
            declarations += "QDebug operator<<(QDebug d, " + flatName(descriptor) + " value);\n";
            metatypes += "Q_DECLARE_METATYPE(" + cppName(descriptor) + ")\n";
            definitions += enumPrinter(descriptor);
            registrations += "    qRegisterMetaType<" + flatName(descriptor) + ">(\"" +
                             qualifiedName(descriptor->full_name()) + "\");\n";
        }
        for (const Descriptor* message : messages)
        {
            declarations += "QDebug operator<<(QDebug d, const " + flatName(message) + "& m);\n";
            metatypes += "Q_DECLARE_METATYPE(" + cppName(message) + ")\n";
            definitions += messagePrinter(message);
            registrations += "    qRegisterMetaType<" + flatName(message) + ">(\"" +
                             qualifiedName(message->full_name()) + "\");\n";
        }

        insert(context, header, "includes", "#include <QDebug>\n#include <QMetaType>\n");
        insert(context, header, "namespace_scope",
               "// Debug printers and meta-type registration.\n" + declarations +
                   "// Registers every type of this file; runs from a static initializer.\n"
                   "void " + function + "();\n\n");
        insert(context, header, "global_scope", metatypes + "\n");

        insert(context, source, "includes", "#include \"proto/printer_support.h\"\n");
        insert(context, source, "namespace_scope",
               definitions + "void " + function + "()\n{\n" + registrations + "}\n\n" +
                   "namespace {\n[[maybe_unused]] const bool kMetaTypesRegistered = (" + function +
                   "(), true);\n} // namespace\n\n");
        return true;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    PrinterGenerator generator;
    return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
