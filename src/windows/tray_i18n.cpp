#include "windows/tray_i18n.h"

#include "common/fatal.h"

#include <map>

namespace corvane {
namespace {

using LabelTable = std::map<std::string, TrayLabels, std::less<>>;

// Field order: cancel, check for updates, copy last transcript, model, quit, settings, unload model,
// press waiting.
LabelTable build_tray_labels() {
    LabelTable t;
    t["ar"] = {"إلغاء", "...التحقق من وجود تحديثات", "نسخ آخر نص تم تفريغه", "النموذج", "إنهاء", "...الإعدادات", "تفريغ النموذج",
               "يبدأ الإملاء التالي بعد هذا"};
    t["bg"] = {"Отказ", "Проверка за актуализации...", "Копиране на последния транскрипт", "Модел", "Изход", "Настройки...",
               "Разтоварване на модела", "Следващата диктовка започва след тази"};
    t["cs"] = {"Zrušit", "Zkontrolovat aktualizace...", "Zkopírovat poslední přepis", "Model", "Ukončit", "Nastavení...",
               "Uvolnit model", "Další diktát začne po tomto"};
    t["de"] = {"Abbrechen", "Nach Updates suchen...", "Letzte Transkription kopieren", "Modell", "Beenden",
               "Einstellungen...", "Modell entladen", "Das nächste Diktat beginnt nach diesem"};
    t["en"] = {"Cancel", "Check for Updates...", "Copy Last Transcript", "Model", "Quit", "Settings...", "Unload Model",
               "Next dictation starts after this one"};
    t["es"] = {"Cancelar", "Buscar actualizaciones...", "Copiar la última transcripción", "Modelo", "Salir",
               "Configuración...", "Descargar modelo", "El siguiente dictado empieza después de este"};
    t["fr"] = {"Annuler", "Rechercher des mises à jour...", "Copier la dernière transcription", "Modèle", "Quitter",
               "Paramètres...", "Décharger le modèle", "La prochaine dictée commence après celle-ci"};
    t["he"] = {"ביטול", "בדוק עדכונים...", "העתק את התמלול האחרון", "מודל", "יציאה", "הגדרות...", "פרוק מודל",
               "ההכתבה הבאה תתחיל אחרי זו"};
    t["it"] = {"Annulla", "Verifica aggiornamenti...", "Copia l'ultima trascrizione", "Modello", "Esci",
               "Impostazioni...", "Rilascia modello", "Il prossimo dettato inizia dopo questo"};
    t["ja"] = {"キャンセル", "アップデートを確認…", "最新の文字起こしをコピー", "モデル", "終了", "設定…", "モデルをアンロード",
               "次の音声入力はこの入力の後に始まります"};
    t["ko"] = {"취소", "업데이트 확인...", "마지막 녹음 내용 복사", "모델", "종료", "설정...", "모델 언로드",
               "다음 받아쓰기는 이번 받아쓰기 후에 시작됩니다"};
    t["nl"] = {"Annuleren", "Controleren op updates...", "Laatste transcriptie kopiëren", "Model", "Afsluiten",
               "Instellingen...", "Model ontladen", "Het volgende dictaat begint na dit dictaat"};
    t["pl"] = {"Anuluj", "Sprawdź aktualizacje...", "Kopiuj ostatnią transkrypcję", "Model", "Zamknij", "Ustawienia...",
               "Zwolnij model", "Następne dyktowanie zacznie się po tym"};
    t["pt"] = {"Cancelar", "Verificar Atualizações...", "Copiar última transcrição", "Modelo", "Sair",
               "Configurações...", "Descarregar modelo", "O próximo ditado começa depois deste"};
    t["ru"] = {"Отмена", "Проверить обновления...", "Скопировать последнюю транскрипцию", "Модель", "Выход",
               "Настройки...", "Выгрузить модель", "Следующая диктовка начнётся после этой"};
    t["sv"] = {"Avbryt", "Sök efter uppdateringar...", "Kopiera senaste transkriptionen", "Modell", "Avsluta",
               "Inställningar...", "Avlasta modell", "Nästa diktering börjar efter den här"};
    t["tr"] = {"İptal", "Güncellemeleri Kontrol Et...", "Son transkripti kopyala", "Model", "Çıkış", "Ayarlar...",
               "Modeli boşalt", "Sonraki dikte bundan sonra başlar"};
    t["uk"] = {"Скасувати", "Перевірити оновлення...", "Скопіювати останню транскрипцію", "Модель", "Вийти",
               "Налаштування...", "Вивантажити модель", "Наступний диктант почнеться після цього"};
    t["vi"] = {"Hủy", "Kiểm tra cập nhật...", "Sao chép bản chép lời mới nhất", "Mô hình", "Thoát", "Cài đặt...",
               "Dỡ mô hình", "Lần đọc chính tả tiếp theo bắt đầu sau lần này"};
    t["zh"] = {"取消", "检查更新...", "复制最新转录", "模型", "退出", "设置...", "卸载模型", "下一次听写将在本次之后开始"};
    t["zh-TW"] = {"取消", "檢查更新...", "複製最新轉錄", "模型", "結束", "設定...", "卸載模型", "下一次聽寫將在本次之後開始"};
    return t;
}

const LabelTable& tray_label_table() {
    static const LabelTable table = build_tray_labels(); // built once, also under racing first uses
    return table;
}

} // namespace

TrayLabels tray_labels_for(std::string_view language) {
    const auto& table = tray_label_table();
    if (auto it = table.find(language); it != table.end()) return it->second;
    const auto primary = language.substr(0, language.find_first_of("-_"));
    if (auto it = table.find(primary); it != table.end()) return it->second;
    auto en = table.find("en");
    if (en == table.end()) common::fatal("English translations must exist");
    return en->second;
}

} // namespace corvane
