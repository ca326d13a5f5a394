<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>ByteProgress</name>
    <message>
        <source>%1 時間 %2 分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 分 %2 秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>  残り %1</source>
        <translation>  %1 left</translation>
    </message>
</context>
<context>
    <name>FolderPicker</name>
    <message>
        <source>保存先フォルダの指定</source>
        <translation>Choose the save folder</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>一覧取得</source>
        <translation>List</translation>
    </message>
    <message>
        <source>ダウンロード</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>全てチェック</source>
        <translation>Check all</translation>
    </message>
    <message>
        <source>全チェック解除</source>
        <translation>Uncheck all</translation>
    </message>
    <message>
        <source>保存先 </source>
        <translation>Save to </translation>
    </message>
</context>
<context>
    <name>ReasonMessageBox</name>
    <message>
        <source>理由: </source>
        <translation>Reason: </translation>
    </message>
</context>
<context>
    <name>RowMenu</name>
    <message>
        <source>保存先のフォルダを開く</source>
        <translation>Open the folder it is saved in</translation>
    </message>
    <message>
        <source>URL をコピー</source>
        <translation>Copy the URL</translation>
    </message>
</context>
<context>
    <name>Desktop</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>組み込みのサイトを使います: </source>
        <translation>The built-in site is used: </translation>
    </message>
</context>
<context>
    <name>RunDialogs</name>
    <message>
        <source>情報</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>別のサイトは設定ファイルの [AppInfo] に SiteURL=https://.../ と書いて指定できます。</source>
        <translation>To mirror another site, write SiteURL=https://.../ in [AppInfo] of the settings file.</translation>
    </message>
    <message>
        <source>%1<byte value="xd"/>
のダウンロードに失敗しました</source>
        <translation>The download of<byte value="xd"/>
%1 failed</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>以降のダウンロードを中止しますか ?</source>
        <translation>Stop the remaining downloads?</translation>
    </message>
    <message>
        <source>以降のエラーは確認しない</source>
        <translation>Do not ask again after later errors</translation>
    </message>
    <message>
        <source>はい(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>無視(&amp;I)</source>
        <translation>&amp;Ignore</translation>
    </message>
</context>
<context>
    <name>RunWording</name>
    <message>
        <source>サーバーにファイルがありません (HTTP %1)</source>
        <translation>The file is not on the server (HTTP %1)</translation>
    </message>
    <message>
        <source>サーバーがアクセスを拒否しました (HTTP %1)</source>
        <translation>The server refused access (HTTP %1)</translation>
    </message>
    <message>
        <source>サーバー側でエラーが起きました (HTTP %1)</source>
        <translation>An error occurred on the server (HTTP %1)</translation>
    </message>
    <message>
        <source>サーバーから応答がありません</source>
        <translation>The server gave no answer</translation>
    </message>
    <message>
        <source>サーバーがファイルではなく HTTP %1 を返しました</source>
        <translation>The server answered HTTP %1 instead of the file</translation>
    </message>
    <message>
        <source>転送 (HTTP %1) が多すぎます</source>
        <translation>Too many redirects (HTTP %1)</translation>
    </message>
    <message>
        <source>転送先をたどれません</source>
        <translation>The redirect cannot be followed</translation>
    </message>
    <message>
        <source>URL が正しくありません</source>
        <translation>The URL is not valid</translation>
    </message>
    <message>
        <source>サーバーに接続できません</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>サーバーの応答が途絶えました</source>
        <translation>The server stopped answering</translation>
    </message>
    <message>
        <source>暗号化された接続 (TLS) を確立できません</source>
        <translation>The encrypted connection (TLS) could not be made</translation>
    </message>
    <message>
        <source>サーバーの証明書を確認できません</source>
        <translation>The server&apos;s certificate could not be verified</translation>
    </message>
    <message>
        <source>データの受信が途中で切れました</source>
        <translation>The data stopped before its end</translation>
    </message>
    <message>
        <source>サーバーから届いたデータの形が正しくありません</source>
        <translation>The data from the server is malformed</translation>
    </message>
    <message>
        <source>ファイルに書き込めません</source>
        <translation>The file cannot be written</translation>
    </message>
    <message>
        <source>中止しました</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>サーバーから届いたデータを受け取りませんでした</source>
        <translation>The data from the server was not taken</translation>
    </message>
    <message>
        <source>通信に失敗しました</source>
        <translation>The connection failed</translation>
    </message>
    <message>
        <source>%1 個中 %2 番目をダウンロード処理中</source>
        <translation>Downloading %2 of %1</translation>
    </message>
    <message>
        <source>%1 個中 %2 番目のダウンロード終了</source>
        <translation>Download finished: %2 of %1</translation>
    </message>
    <message>
        <source>%1 / %2 番目でダウンロード中止</source>
        <translation>Download stopped at %1 of %2</translation>
    </message>
    <message>
        <source>%1<byte value="xd"/>
でダウンロードを中止しました</source>
        <translation>The download stopped at<byte value="xd"/>
%1</translation>
    </message>
    <message>
        <source>ダウンロードが終了しました</source>
        <translation>The download has finished</translation>
    </message>
    <message>
        <source>取得 %1 件 (%2 バイト)、最新 %3 件、失敗 %4 件</source>
        <translation>Fetched %1 (%2 bytes), up to date %3, failed %4</translation>
    </message>
    <message>
        <source>転送 (HTTP %1) に転送先がありません</source>
        <translation>A redirect (HTTP %1) without a target</translation>
    </message>
    <message>
        <source>保存先フォルダーの外を指す名前です</source>
        <translation>The name points outside the save folder</translation>
    </message>
    <message>
        <source>名前に制御文字が含まれています</source>
        <translation>The name holds a control character</translation>
    </message>
    <message>
        <source>保存先フォルダーの外へ通じるリンクがあります</source>
        <translation>A link on the way leads out of the save folder</translation>
    </message>
    <message>
        <source>保存先のパスを使えません</source>
        <translation>The local path cannot be used</translation>
    </message>
    <message>
        <source>手元のファイルは読み取り専用です</source>
        <translation>The local copy is read-only</translation>
    </message>
    <message>
        <source>ファイルの場所にフォルダーなどがあります</source>
        <translation>A folder or other non-file is in the way</translation>
    </message>
    <message>
        <source>ファイルを作成できません</source>
        <translation>The file cannot be created</translation>
    </message>
    <message>
        <source>ファイルを保存できません</source>
        <translation>The file cannot be saved</translation>
    </message>
    <message>
        <source>予期しないエラーが起きました</source>
        <translation>An unexpected error occurred</translation>
    </message>
    <message>
        <source>ページが大きすぎるか複雑すぎて読めません</source>
        <translation>The page is too large or too deeply nested to read</translation>
    </message>
    <message>
        <source>転送先を確認できないため、ダウンロードを中止しました</source>
        <translation>The download stopped: the redirect target could not be checked</translation>
    </message>
    <message>
        <source>印: ✓ 取得しました&#x3000;○ 最新です&#x3000;✕ 失敗しました</source>
        <translation>Marks: ✓ fetched, ○ up to date, ✕ failed</translation>
    </message>
    <message>
        <source>保存先フォルダーを作成できません</source>
        <translation>The save folder cannot be made</translation>
    </message>
    <message>
        <source>理由: </source>
        <translation>Reason: </translation>
    </message>
    <message>
        <source>設定を保存できませんでした</source>
        <translation>The settings could not be saved</translation>
    </message>
    <message>
        <source>保存先フォルダーには別のダウンロードが実行中です</source>
        <translation>Another download is running in the save folder</translation>
    </message>
    <message>
        <source>一部のファイル名が取得できませんでした</source>
        <translation>Some file names could not be read</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>none</translation>
    </message>
    <message>
        <source>取得しました: %1 バイト、サーバーの日付 %2</source>
        <translation>Fetched: %1 bytes, the server&apos;s date %2</translation>
    </message>
    <message>
        <source>最新です (サーバーの日付 %1)</source>
        <translation>Up to date (the server&apos;s date %1)</translation>
    </message>
    <message>
        <source>失敗しました: %1
%2</source>
        <translation>Failed: %1
%2</translation>
    </message>
    <message>
        <source>その場所にフォルダーを作成できません</source>
        <translation>No folder can be made there</translation>
    </message>
    <message>
        <source>途中にフォルダーではないものがあります</source>
        <translation>Something on the way is not a folder</translation>
    </message>
    <message>
        <source>アクセスが拒否されました</source>
        <translation>Access was denied</translation>
    </message>
    <message>
        <source>読み取り専用の場所です</source>
        <translation>The place is read-only</translation>
    </message>
    <message>
        <source>空き容量が足りません</source>
        <translation>There is not enough free space</translation>
    </message>
    <message>
        <source>パスが長すぎます</source>
        <translation>The path is too long</translation>
    </message>
    <message>
        <source>フォルダーを開けません</source>
        <translation>The folder cannot be opened</translation>
    </message>
</context>
</TS>
